// Tests of the red-black trees, both delete variants (su_rbt and su_rbt2):
// the documented edge cases, and random operations against std::set with the
// colour, black-height, link and order invariants checked after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "services/su0rbtr.h"
#include "services/su0rbtr2.h"

namespace su0rbtr_test {

namespace {

// Keys are stored in the element pointer itself, so there is no memory behind them to free. Key 0
// becomes a null pointer, which is why the tests judge success by the node pointer and not by the
// key.
void* rbt_iv(long v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v)); }
long rbt_vi(void* p) { return static_cast<long>(reinterpret_cast<std::intptr_t>(p)); }

int rbt_cmp_int(void* a, void* b) {
    long x = rbt_vi(a), y = rbt_vi(b);
    // Comparing instead of subtracting keeps the sign right for values far apart, where x - y
    // could overflow.
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The delete callback receives just the element, so the record has to be global. The fixture
// clears it before each test.
std::vector<long> rbt_deleted;
void rbt_record_delete(void* e) { rbt_deleted.push_back(rbt_vi(e)); }

// The operations of one variant, so that every test runs on both.
struct Variant {
    const char* name;
    su_rbt_t* (*init)(su_rbt_cmpfn_t, su_rbt_delfn_t);
    // The first compare orders two elements on insert; the second is for searches and gets the
    // bare key first and the element second.
    su_rbt_t* (*inittwocmp)(su_rbt_cmpfn_t, su_rbt_cmpfn_t, su_rbt_delfn_t);
    void (*done)(su_rbt_t*);
    su_rbt_node_t* (*insert)(su_rbt_t*, void*);
    // Returns the element when the tree has no delete callback, and null when a callback has taken
    // it.
    void* (*del)(su_rbt_t*, su_rbt_node_t*);
    su_rbt_node_t* (*search)(su_rbt_t*, void*);
    su_rbt_node_t* (*atleast)(su_rbt_t*, void*);
    su_rbt_node_t* (*atmost)(su_rbt_t*, void*);
    // For min and max a null node means the whole tree; otherwise the search stays in the subtree
    // under the node.
    su_rbt_node_t* (*min)(su_rbt_t*, su_rbt_node_t*);
    su_rbt_node_t* (*max)(su_rbt_t*, su_rbt_node_t*);
    su_rbt_node_t* (*succ)(su_rbt_t*, su_rbt_node_t*);
    su_rbt_node_t* (*pred)(su_rbt_t*, su_rbt_node_t*);
    std::size_t (*nelems)(su_rbt_t*);
    void* (*getkey)(su_rbt_node_t*);
    // True when a delete leaves every remaining element in the node that its insert returned.
    // random_run chooses its node checks by this.
    bool keeps_nodes;
};

// The cast holds just for trees made by the su_rbt2 init functions, so a tree must be used with
// the Variant that created it.
su_rbt2_t* as2(su_rbt_t* t) { return static_cast<su_rbt2_t*>(t); }

// The values are matched to the members by position. Several neighbours share one type, such as
// search, atleast and atmost, so a swapped pair would compile without complaint.
const Variant kRbt1 = {
    "rbt",
    su_rbt_init,
    su_rbt_inittwocmp,
    su_rbt_done,
    su_rbt_insert,
    su_rbt_delete,
    su_rbt_search,
    su_rbt_search_atleast,
    su_rbt_search_atmost,
    su_rbt_min,
    su_rbt_max,
    su_rbt_succ,
    su_rbt_pred,
    su_rbt_nelems,
    su_rbtnode_getkey,
    false,
};

// The su_rbt2 functions take su_rbt2_t*, so their addresses do not fit the members directly. These
// lambdas capture nothing and therefore convert to plain function pointers; the two init ones name
// their return type because it must match exactly.
const Variant kRbt2 = {
    "rbt2",
    [](su_rbt_cmpfn_t c, su_rbt_delfn_t d) -> su_rbt_t* { return su_rbt2_init(c, d); },
    [](su_rbt_cmpfn_t c, su_rbt_cmpfn_t s, su_rbt_delfn_t d) -> su_rbt_t* {
        return su_rbt2_inittwocmp(c, s, d);
    },
    [](su_rbt_t* t) { su_rbt2_done(as2(t)); },
    [](su_rbt_t* t, void* e) { return su_rbt2_insert(as2(t), e); },
    [](su_rbt_t* t, su_rbt_node_t* n) { return su_rbt2_delete(as2(t), n); },
    [](su_rbt_t* t, void* k) { return su_rbt2_search(as2(t), k); },
    [](su_rbt_t* t, void* k) { return su_rbt2_search_atleast(as2(t), k); },
    [](su_rbt_t* t, void* k) { return su_rbt2_search_atmost(as2(t), k); },
    [](su_rbt_t* t, su_rbt_node_t* n) { return su_rbt2_min(as2(t), n); },
    [](su_rbt_t* t, su_rbt_node_t* n) { return su_rbt2_max(as2(t), n); },
    [](su_rbt_t* t, su_rbt_node_t* n) { return su_rbt2_succ(as2(t), n); },
    [](su_rbt_t* t, su_rbt_node_t* n) { return su_rbt2_pred(as2(t), n); },
    [](su_rbt_t* t) { return su_rbt2_nelems(as2(t)); },
    su_rbt2node_getkey,
    true,
};

// Checks the subtree under n; returns its black height, appends its keys in
// order.  Reports failures through gtest.
int check_subtree(su_rbt_t* t, su_rbt_node_t* n, su_rbt_node_t* parent, std::vector<long>& keys,
                  std::size_t& count) {
    // The sentinel counts as one black level. A black node with two sentinel children thus returns
    // 2 and a red one returns 1.
    if (n == t->rbt_nil) return 1;
    EXPECT_EQ(n->rn_parent, parent) << "parent link of " << rbt_vi(n->rn_key);
    EXPECT_TRUE(n->rn_color == SU_RBT_RED || n->rn_color == SU_RBT_BLACK);
    // The sentinel is black, so a red node without children passes these checks with no special
    // case.
    if (n->rn_color == SU_RBT_RED) {
        EXPECT_EQ(n->rn_left->rn_color, SU_RBT_BLACK) << "red " << rbt_vi(n->rn_key) << " has red child";
        EXPECT_EQ(n->rn_right->rn_color, SU_RBT_BLACK) << "red " << rbt_vi(n->rn_key) << " has red child";
    }
    count++;
    int lh = check_subtree(t, n->rn_left, n, keys, count);
    // Adding the key between the two recursive calls yields the keys in tree order, which
    // check_tree then compares with the sorted set.
    keys.push_back(rbt_vi(n->rn_key));
    int rh = check_subtree(t, n->rn_right, n, keys, count);
    // The checks here are EXPECT and not ASSERT because gtest's fatal assertions need a function
    // that returns void. After a mismatch the walk goes on with the left height.
    EXPECT_EQ(lh, rh) << "black height differs under " << rbt_vi(n->rn_key);
    return lh + (n->rn_color == SU_RBT_BLACK ? 1 : 0);
}

// Full invariant check against the reference set.
void check_tree(su_rbt_t* t, const Variant& v, const std::set<long>& ref) {
    // The sentinel's colour comes first because the red-child checks in check_subtree rely on it.
    // A failed ASSERT leaves just this function, so a caller that must stop has to test for
    // failure itself.
    ASSERT_EQ(t->rbt_nil->rn_color, SU_RBT_BLACK);
    ASSERT_EQ(t->rbt_root->rn_color, SU_RBT_BLACK);
    // In an empty tree the root is the sentinel itself, and its parent link is not checked.
    if (t->rbt_root != t->rbt_nil) {
        ASSERT_EQ(t->rbt_root->rn_parent, t->rbt_nil);
    }
    std::vector<long> keys;
    std::size_t count = 0;
    check_subtree(t, t->rbt_root, t->rbt_nil, keys, count);
    // Compares the nodes actually reached with the count the tree keeps, so a lost subtree or a
    // missed count update shows up.
    ASSERT_EQ(count, v.nelems(t));
    // One comparison covers wrong order, missing keys, extra keys and duplicates, since the set
    // iterates in increasing order.
    ASSERT_EQ(keys, std::vector<long>(ref.begin(), ref.end()));
}

class RbtBoth : public ::testing::TestWithParam<const Variant*> {
protected:
    void SetUp() override { rbt_deleted.clear(); }
};

TEST_P(RbtBoth, DuplicateInsertGoesToCallback) {
    const Variant& v = *GetParam();
    su_rbt_t* t = v.init(rbt_cmp_int, rbt_record_delete);
    for (long x : {5, 3, 8}) ASSERT_NE(v.insert(t, rbt_iv(x)), nullptr);
    // A rejected insert returns null, and the new element goes to the delete callback, so the
    // caller must not use it afterwards. The record must hold exactly one 3.
    EXPECT_EQ(v.insert(t, rbt_iv(3)), nullptr);
    EXPECT_EQ(rbt_deleted, std::vector<long>({3}));
    EXPECT_EQ(v.nelems(t), 3u);
    check_tree(t, v, {3, 5, 8});
    v.done(t);
}

TEST_P(RbtBoth, DuplicateInsertWithoutCallbackReturnsNone) {
    const Variant& v = *GetParam();
    su_rbt_t* t = v.init(rbt_cmp_int, nullptr);
    ASSERT_NE(v.insert(t, rbt_iv(1)), nullptr);
    EXPECT_EQ(v.insert(t, rbt_iv(1)), nullptr);
    EXPECT_EQ(v.nelems(t), 1u);
    v.done(t);
}

TEST_P(RbtBoth, AtLeastAtMostTable) {
    const Variant& v = *GetParam();
    su_rbt_t* t = v.init(rbt_cmp_int, nullptr);
    for (long x : {3, 5, 8}) v.insert(t, rbt_iv(x));
    struct Case {
        long key;
        long atleast;  // -1 = none
        long atmost;
    };
    const Case cases[] = {
        {4, 5, 3}, {9, -1, 8}, {2, 3, -1}, {5, 5, 5}, {3, 3, 3}, {8, 8, 8}, {6, 8, 5}, {7, 8, 5},
    };
    for (const Case& c : cases) {
        su_rbt_node_t* al = v.atleast(t, rbt_iv(c.key));
        su_rbt_node_t* am = v.atmost(t, rbt_iv(c.key));
        // No key is negative, so -1 can stand for no node. For key 4 in {3, 5, 8} atleast gives 5
        // and atmost 3; for key 9 atleast finds none and atmost gives 8.
        EXPECT_EQ(al ? rbt_vi(v.getkey(al)) : -1, c.atleast) << "atleast " << c.key;
        EXPECT_EQ(am ? rbt_vi(v.getkey(am)) : -1, c.atmost) << "atmost " << c.key;
        su_rbt_node_t* s = v.search(t, rbt_iv(c.key));
        bool present = c.key == 3 || c.key == 5 || c.key == 8;
        EXPECT_EQ(s != nullptr, present) << "search " << c.key;
    }
    v.done(t);
}

TEST_P(RbtBoth, EmptyTreeAndEnds) {
    const Variant& v = *GetParam();
    su_rbt_t* t = v.init(rbt_cmp_int, nullptr);
    EXPECT_EQ(v.min(t, nullptr), nullptr);
    EXPECT_EQ(v.max(t, nullptr), nullptr);
    EXPECT_EQ(v.search(t, rbt_iv(1)), nullptr);
    EXPECT_EQ(v.atleast(t, rbt_iv(1)), nullptr);
    EXPECT_EQ(v.atmost(t, rbt_iv(1)), nullptr);
    EXPECT_EQ(v.nelems(t), 0u);
    for (long x = 1; x <= 10; x++) v.insert(t, rbt_iv(x));
    su_rbt_node_t* mx = v.max(t, nullptr);
    su_rbt_node_t* mn = v.min(t, nullptr);
    EXPECT_EQ(rbt_vi(v.getkey(mx)), 10);
    EXPECT_EQ(rbt_vi(v.getkey(mn)), 1);
    // A null result past either end is also what stops the two walks below.
    EXPECT_EQ(v.succ(t, mx), nullptr);
    EXPECT_EQ(v.pred(t, mn), nullptr);
    // Subtree min and max under the root are the whole tree's.
    EXPECT_EQ(v.min(t, t->rbt_root), mn);
    EXPECT_EQ(v.max(t, t->rbt_root), mx);
    // Subtree of a node's left child stays below the node.
    su_rbt_node_t* root = t->rbt_root;
    // A max that ignored its node argument would return 10 here, which is not below the root's
    // key.
    EXPECT_LT(rbt_vi(v.getkey(v.max(t, root->rn_left))), rbt_vi(v.getkey(root)));
    // Forward and backward walks.
    std::vector<long> fw, bw;
    for (su_rbt_node_t* n = mn; n; n = v.succ(t, n)) fw.push_back(rbt_vi(v.getkey(n)));
    // Each key goes in at the front, so the backward walk also ends up in increasing order and can
    // be compared directly with the forward one.
    for (su_rbt_node_t* n = mx; n; n = v.pred(t, n)) bw.insert(bw.begin(), rbt_vi(v.getkey(n)));
    EXPECT_EQ(fw, bw);
    EXPECT_EQ(fw.size(), 10u);
    v.done(t);
}

TEST_P(RbtBoth, DoneGivesElementsInIncreasingOrder) {
    const Variant& v = *GetParam();
    su_rbt_t* t = v.init(rbt_cmp_int, rbt_record_delete);
    std::vector<long> in = {50, 20, 80, 10, 30, 70, 90, 25, 60, 5};
    for (long x : in) v.insert(t, rbt_iv(x));
    // The tree is gone after this call, so the test can judge it just by what the callback
    // recorded: each element once, smallest first.
    v.done(t);
    std::vector<long> want(in);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rbt_deleted, want);
}

TEST_P(RbtBoth, DeleteReturnsElementOrCallsCallback) {
    const Variant& v = *GetParam();
    su_rbt_t* t = v.init(rbt_cmp_int, nullptr);
    for (long x : {1, 2, 3}) v.insert(t, rbt_iv(x));
    EXPECT_EQ(rbt_vi(v.del(t, v.search(t, rbt_iv(2)))), 2);
    EXPECT_EQ(v.nelems(t), 2u);
    v.done(t);

    t = v.init(rbt_cmp_int, rbt_record_delete);
    for (long x : {1, 2, 3}) v.insert(t, rbt_iv(x));
    // The result is null because the callback has already received the element; returning it as
    // well would give it two owners.
    EXPECT_EQ(v.del(t, v.search(t, rbt_iv(2))), nullptr);
    EXPECT_EQ(rbt_deleted, std::vector<long>({2}));
    check_tree(t, v, {1, 3});
    v.done(t);
}

// Elements that carry a key and a payload; the search compare takes a bare key.
struct Item {
    // The tree is ordered by key alone. The payload shows that a search by bare key gives back the
    // whole stored element.
    long key;
    int payload;
};
int cmp_item(void* a, void* b) {
    long x = static_cast<Item*>(a)->key, y = static_cast<Item*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}
// The argument order matters: k is an integer in a pointer, and treating it as an Item would read
// from an arbitrary address. Searches must therefore pass the key first.
int cmp_key_item(void* k, void* b) {
    long x = rbt_vi(k), y = static_cast<Item*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST_P(RbtBoth, TwoCompareTree) {
    const Variant& v = *GetParam();
    // The items live on this test's stack, so there is no delete callback to free them. The array
    // must outlive the tree.
    su_rbt_t* t = v.inittwocmp(cmp_item, cmp_key_item, nullptr);
    Item items[] = {{10, 1}, {20, 2}, {30, 3}};
    for (Item& it : items) v.insert(t, &it);
    su_rbt_node_t* n = v.search(t, rbt_iv(20));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(static_cast<Item*>(v.getkey(n))->payload, 2);
    // The neighbour searches must use the key compare too: from 21 the next element is 30 with
    // payload 3, and from 19 the previous is 10 with payload 1.
    EXPECT_EQ(static_cast<Item*>(v.getkey(v.atleast(t, rbt_iv(21))))->payload, 3);
    EXPECT_EQ(static_cast<Item*>(v.getkey(v.atmost(t, rbt_iv(19))))->payload, 1);
    v.done(t);
}

INSTANTIATE_TEST_SUITE_P(su0rbtr, RbtBoth, ::testing::Values(&kRbt1, &kRbt2),
                         [](const ::testing::TestParamInfo<const Variant*>& i) {
                             // The variant's name becomes the end of the test name, as in
                             // TwoCompareTree/rbt2. gtest needs these names to be unique and made
                             // of letters, digits and underscores.
                             return std::string(i.param->name);
                         });

// Root with two children: the first copy moves the successor's element into
// the root's node; the second moves the successor's node to the root.
TEST(su0rbtr_delete, RootOfThreeFirstCopyMovesElement) {
    su_rbt_t* t = su_rbt_init(rbt_cmp_int, nullptr);
    su_rbt_insert(t, rbt_iv(3));
    su_rbt_node_t* n5 = su_rbt_insert(t, rbt_iv(5));
    su_rbt_insert(t, rbt_iv(8));
    // Insert order 3, 5, 8 rotates 5 to the root.
    ASSERT_EQ(t->rbt_root, n5);
    EXPECT_EQ(rbt_vi(su_rbt_delete(t, n5)), 5);
    // Node n5 stays at the root but now holds 8, the successor of 5. A caller that keeps node
    // pointers across a delete in this variant can find another element in them.
    EXPECT_EQ(t->rbt_root, n5);
    EXPECT_EQ(rbt_vi(su_rbtnode_getkey(n5)), 8);
    EXPECT_EQ(su_rbt_search(t, rbt_iv(8)), n5);
    EXPECT_EQ(su_rbt_nelems(t), 2u);
    check_tree(t, kRbt1, {3, 8});
    su_rbt_done(t);
}

TEST(su0rbtr_delete, RootOfThreeSecondCopyMovesNode) {
    su_rbt2_t* t = su_rbt2_init(rbt_cmp_int, nullptr);
    su_rbt2_node_t* n3 = su_rbt2_insert(t, rbt_iv(3));
    su_rbt2_node_t* n5 = su_rbt2_insert(t, rbt_iv(5));
    su_rbt2_node_t* n8 = su_rbt2_insert(t, rbt_iv(8));
    ASSERT_EQ(t->rbt_root, n5);
    EXPECT_EQ(rbt_vi(su_rbt2_delete(t, n5)), 5);
    // Here the node of 8 itself is relinked as the root and n5 is the one that goes, so pointers
    // n3 and n8 stay valid for their elements.
    EXPECT_EQ(t->rbt_root, n8);
    EXPECT_EQ(rbt_vi(su_rbt2node_getkey(n8)), 8);
    EXPECT_EQ(su_rbt2_search(t, rbt_iv(8)), n8);
    EXPECT_EQ(su_rbt2_search(t, rbt_iv(3)), n3);
    EXPECT_EQ(su_rbt2_nelems(t), 2u);
    // kRbt2 is required here, because check_tree counts the elements through the variant's own
    // function.
    check_tree(t, kRbt2, {3, 8});
    su_rbt2_done(t);
}

// Random inserts, deletes and searches against std::set, invariants after
// every step; in the second copy every remaining element keeps its node.
void random_run(const Variant& v, unsigned seed, int steps, long range) {
    // The fixed seed repeats the same sequence of operations on each run, so the step and seed in
    // a failure message are enough to find the case again.
    std::mt19937 rng(seed);
    su_rbt_t* t = v.init(rbt_cmp_int, nullptr);
    std::set<long> ref;
    std::map<long, su_rbt_node_t*> nodes;  // node of each element (second copy)
    for (int step = 0; step < steps; step++) {
        // Keys run from 0 to range - 1, which leaves -1 free to mean none in the comparisons
        // below.
        long x = static_cast<long>(rng() % range);
        // Half of the steps insert, three in ten delete and two in ten check the neighbour
        // searches.
        unsigned op = rng() % 10;
        if (op < 5) {
            su_rbt_node_t* n = v.insert(t, rbt_iv(x));
            // The set tells whether x was new; the tree must return a node in just that case and
            // null for a duplicate.
            bool fresh = ref.insert(x).second;
            ASSERT_EQ(n != nullptr, fresh) << "insert " << x << " step " << step;
            if (n) {
                EXPECT_EQ(rbt_vi(v.getkey(n)), x);
                // Remembers the address given at insert time, so that later steps can tell whether
                // the element has moved to another node.
                nodes[x] = n;
            }
        } else if (op < 8) {
            su_rbt_node_t* n = v.search(t, rbt_iv(x));
            ASSERT_EQ(n != nullptr, ref.count(x) == 1) << "search " << x;
            if (n) {
                ASSERT_EQ(rbt_vi(v.del(t, n)), x);
                ref.erase(x);
                nodes.erase(x);
            }
        } else {
            auto lb = ref.lower_bound(x);
            su_rbt_node_t* al = v.atleast(t, rbt_iv(x));
            ASSERT_EQ(al ? rbt_vi(v.getkey(al)) : -1, lb == ref.end() ? -1 : *lb) << "atleast " << x;
            auto ub = ref.upper_bound(x);
            // upper_bound is the first key above x, so the one before it is the largest not above
            // x. With {3, 5, 8} and x = 6 it points to 8 and the step back gives 5; with x = 2 it
            // is already the beginning, so none is expected.
            long want_am = ub == ref.begin() ? -1 : *std::prev(ub);
            su_rbt_node_t* am = v.atmost(t, rbt_iv(x));
            ASSERT_EQ(am ? rbt_vi(v.getkey(am)) : -1, want_am) << "atmost " << x;
            if (al) {
                su_rbt_node_t* s = v.succ(t, al);
                // The check above has shown that al matches lb, so lb is not the end of the set
                // here and stepping past it is valid.
                auto nx = std::next(lb);
                ASSERT_EQ(s ? rbt_vi(v.getkey(s)) : -1, nx == ref.end() ? -1 : *nx);
                su_rbt_node_t* p = v.pred(t, al);
                ASSERT_EQ(p ? rbt_vi(v.getkey(p)) : -1, lb == ref.begin() ? -1 : *std::prev(lb));
            }
        }
        check_tree(t, v, ref);
        // An ASSERT inside check_tree returns just from check_tree, and the EXPECTs in
        // check_subtree do not stop anything. Without this test one broken step would be reported
        // again on each later one.
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
            ADD_FAILURE() << v.name << " failed at step " << step << " seed " << seed;
            break;
        }
        if (v.keeps_nodes) {
            // Compares each remaining element with its recorded node after the step, so a delete
            // that moved any other element is caught at once.
            for (const auto& [k, n] : nodes) {
                ASSERT_EQ(rbt_vi(v.getkey(n)), k) << "node of " << k << " changed at step " << step;
                ASSERT_EQ(v.search(t, rbt_iv(k)), n) << "node of " << k << " moved at step " << step;
            }
        } else {
            // Nodes may change their element in this variant, so the recorded addresses are not
            // used; each key just has to be found by search.
            for (long k : ref) ASSERT_EQ(rbt_vi(v.getkey(v.search(t, rbt_iv(k)))), k);
        }
    }
    // Drain: delete everything in random order.
    std::vector<long> rest(ref.begin(), ref.end());
    // Random order makes the deletes hit leaves, inner nodes and the root while the tree shrinks
    // to nothing.
    std::shuffle(rest.begin(), rest.end(), rng);
    for (long k : rest) {
        ASSERT_EQ(rbt_vi(v.del(t, v.search(t, rbt_iv(k)))), k);
        ref.erase(k);
        check_tree(t, v, ref);
    }
    EXPECT_EQ(v.nelems(t), 0u);
    // After the last delete the root must be the sentinel again, not a null pointer or the old
    // node.
    EXPECT_EQ(t->rbt_root, t->rbt_nil);
    v.done(t);
}

TEST(su0rbtr_random, FirstCopyAgainstSet) {
    random_run(kRbt1, 12345, 20000, 400);
    random_run(kRbt1, 777, 5000, 40);  // small range: many duplicates and deletes
}

TEST(su0rbtr_random, SecondCopyAgainstSetKeepsNodes) {
    random_run(kRbt2, 12345, 20000, 400);
    random_run(kRbt2, 777, 5000, 40);
}

TEST(su0rbtr_random, AscendingAndDescendingInserts) {
    for (const Variant* v : {&kRbt1, &kRbt2}) {
        su_rbt_t* t = v->init(rbt_cmp_int, nullptr);
        std::set<long> ref;
        // Sorted input always adds at one edge, which would turn an unbalanced tree into a list.
        // The rising run 0 to 299 loads the right edge; the falling run 1000 to 701 then fills
        // from above, with no duplicates between the two.
        for (long x = 0; x < 300; x++) {
            v->insert(t, rbt_iv(x));
            ref.insert(x);
        }
        for (long x = 1000; x > 700; x--) {
            v->insert(t, rbt_iv(x));
            ref.insert(x);
        }
        check_tree(t, *v, ref);
        // Deleting the minimum again and again.
        while (su_rbt_node_t* n = v->min(t, nullptr)) {
            // The key must be read before the delete, because the node may not be used after it.
            ref.erase(rbt_vi(v->getkey(n)));
            v->del(t, n);
            check_tree(t, *v, ref);
        }
        v->done(t);
    }
}

}  // namespace

}  // namespace su0rbtr_test
