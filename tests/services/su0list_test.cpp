// Tests of the sentinel lists: order of inserts, delete callbacks on remove,
// unlink, setdata, removeall and done.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "services/ssqmem.h"
#include "services/su0list.h"

namespace su0list_test {

namespace {

// Exercises the list with small integers stored in the element pointers, so no element needs
// memory and the expected order reads as plain numbers. contents() walks a list in both directions
// and checks the length, which makes every use of it a check of the links as well. record_delete
// appends to g_deleted, a log shared by all tests and cleared before each one, and comparing it
// shows which calls hand an element to the callback. Nodes come either from the insert calls or
// from the caller, who links and detaches them.
void* iv(long v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v)); }
long vi(void* p) { return static_cast<long>(reinterpret_cast<std::intptr_t>(p)); }

std::vector<long> g_deleted;
void record_delete(void* e) { g_deleted.push_back(vi(e)); }

std::vector<long> contents(su_list_t* l) {
    std::vector<long> v;
    su_list_do(l, n) v.push_back(vi(su_listnode_getdata(n)));
    // The backward walk must agree.
    std::vector<long> b;
    // Starts at the last node and inserts at the front, so b ends up in forward order. A broken
    // ln_prev link would make it differ from v.
    for (su_list_node_t* n = su_list_last(l); n != nullptr; n = su_list_prev(l, n)) {
        b.insert(b.begin(), vi(n->ln_data));
    }
    EXPECT_EQ(v, b);
    EXPECT_EQ(v.size(), su_list_length(l));
    return v;
}

class su0list : public ::testing::Test {
protected:
    void SetUp() override { g_deleted.clear(); }
};

// The sentinel lies inside the list header and closes the ring. The access calls must turn it into
// null and never hand it out as a node, and removing from an empty list returns null.
TEST_F(su0list, EmptyListSentinelPointsToItself) {
    su_list_t* l = su_list_init(nullptr);
    EXPECT_EQ(l->list_sentinel.ln_next, &l->list_sentinel);
    EXPECT_EQ(l->list_sentinel.ln_prev, &l->list_sentinel);
    EXPECT_EQ(su_list_first(l), nullptr);
    EXPECT_EQ(su_list_last(l), nullptr);
    EXPECT_EQ(su_list_firstdata(l), nullptr);
    EXPECT_EQ(su_list_removefirst(l), nullptr);
    EXPECT_EQ(su_list_removelast(l), nullptr);
    EXPECT_EQ(su_list_length(l), 0u);
    su_list_done(l);
}

// Traced: 2, then 1 2, then 1 2 4, then 1 2 3 4, then 35 goes before 4, 0 to the front and 5 to
// the end.
TEST_F(su0list, InsertPositions) {
    su_list_t* l = su_list_init(nullptr);
    su_list_node_t* n2 = su_list_insertlast(l, iv(2));
    su_list_insertfirst(l, iv(1));
    su_list_node_t* n4 = su_list_insertlast(l, iv(4));
    su_list_node_t* n3 = su_list_insertafter(l, n2, iv(3));
    su_list_insertbefore(l, n4, iv(35));
    // Inserting before the first node and after the last one makes the sentinel the neighbour, the
    // edge cases of the linking.
    su_list_insertbefore(l, su_list_first(l), iv(0));
    su_list_insertafter(l, su_list_last(l), iv(5));
    EXPECT_EQ(contents(l), std::vector<long>({0, 1, 2, 3, 35, 4, 5}));
    EXPECT_EQ(vi(su_list_firstdata(l)), 0);
    EXPECT_EQ(su_list_next(l, n2), n3);
    EXPECT_EQ(su_list_next(l, su_list_last(l)), nullptr);
    EXPECT_EQ(su_list_prev(l, su_list_first(l)), nullptr);
    // Without a callback removals return the element.
    EXPECT_EQ(vi(su_list_remove(l, n3)), 3);
    EXPECT_EQ(vi(su_list_removefirst(l)), 0);
    EXPECT_EQ(vi(su_list_removelast(l)), 5);
    EXPECT_EQ(contents(l), std::vector<long>({1, 2, 35, 4}));
    su_list_done(l);
}

// With a callback, remove passes the element to it and returns null, so the caller is not left
// with an element already deleted. unlink returns the element instead and leaves its ownership to
// the caller.
TEST_F(su0list, RemoveWithCallbackAndUnlink) {
    su_list_t* l = su_list_init(record_delete);
    su_list_node_t* a = su_list_insertlast(l, iv(10));
    su_list_node_t* b = su_list_insertlast(l, iv(20));
    su_list_insertlast(l, iv(30));
    EXPECT_EQ(su_list_remove(l, a), nullptr);
    EXPECT_EQ(g_deleted, std::vector<long>({10}));
    EXPECT_EQ(vi(su_list_unlink(l, b)), 20);
    EXPECT_EQ(g_deleted, std::vector<long>({10}));  // unlink never calls back
    EXPECT_EQ(su_list_removelast(l), nullptr);
    EXPECT_EQ(g_deleted, std::vector<long>({10, 30}));
    EXPECT_EQ(su_list_length(l), 0u);
    su_list_done(l);
}

TEST_F(su0list, SetDataTable) {
    struct Case {
        bool callback;
        long old_e;  // 0 = none
        long new_e;
        // A 0 here is a null return, since vi() turns a null pointer into 0.
        long result;
        std::vector<long> deleted;
    };
    const Case cases[] = {
        {true, 7, 7, 7, {}},     // same element: no callback, returned
        {true, 7, 8, 0, {7}},    // replaced: old element to the callback
        {true, 0, 8, 0, {}},     // old none: nothing to delete, returns none
        {false, 7, 8, 7, {}},    // no callback: old element returned
        {false, 7, 7, 7, {}},
    };
    for (const Case& c : cases) {
        g_deleted.clear();
        su_list_t* l = su_list_init(c.callback ? record_delete : nullptr);
        su_list_node_t* n = su_list_insertlast(l, iv(c.old_e));
        EXPECT_EQ(vi(su_list_setdata(l, n, iv(c.new_e))), c.result) << c.old_e << "->" << c.new_e;
        EXPECT_EQ(g_deleted, c.deleted);
        EXPECT_EQ(vi(n->ln_data), c.new_e);
        // Takes the element out without a callback, so done finds an empty list.
        su_list_unlink(l, n);
        su_list_done(l);
    }
}

// removeall empties the list but keeps it usable. done then deletes what was added since, again
// from front to back: 8 before 9.
TEST_F(su0list, RemoveAllAndDoneGiveEveryElementInOrder) {
    su_list_t* l = su_list_init(record_delete);
    for (long x = 1; x <= 4; x++) su_list_insertlast(l, iv(x));
    su_list_removeall(l);
    EXPECT_EQ(g_deleted, std::vector<long>({1, 2, 3, 4}));
    EXPECT_EQ(su_list_length(l), 0u);
    su_list_insertlast(l, iv(9));
    su_list_insertfirst(l, iv(8));
    su_list_done(l);
    EXPECT_EQ(g_deleted, std::vector<long>({1, 2, 3, 4, 8, 9}));
}

TEST_F(su0list, CallerOwnedNodesMoveBetweenListsWithoutAllocating) {
    su_list_t* a = su_list_init(record_delete);
    su_list_t* b = su_list_init(record_delete);
    // These live on the stack, so they are detached again before the lists are closed.
    su_list_node_t nodes[3];
    for (long x = 0; x < 3; x++) {
        // linkfirst takes just the node, so the caller stores the element first. Linking 1, 2, 3
        // at the front leaves them as 3 2 1.
        nodes[x].ln_data = iv(x + 1);
        su_list_linkfirst(a, &nodes[x]);
    }
    su_list_insertlast(a, iv(9));
    EXPECT_EQ(contents(a), std::vector<long>({3, 2, 1, 9}));
    // The middle node to the front of the other list and back to the front
    // of the first one.
    EXPECT_EQ(vi(su_list_detach(a, &nodes[1])), 2);
    su_list_linkfirst(b, &nodes[1]);
    EXPECT_EQ(contents(a), std::vector<long>({3, 1, 9}));
    EXPECT_EQ(contents(b), std::vector<long>({2}));
    EXPECT_EQ(vi(su_list_detach(b, &nodes[1])), 2);
    su_list_linkfirst(a, &nodes[1]);
    EXPECT_EQ(contents(a), std::vector<long>({2, 3, 1, 9}));
    EXPECT_EQ(contents(b), std::vector<long>({}));
    // Within one list: the last caller-owned node to the front.
    su_list_detach(a, &nodes[0]);
    su_list_linkfirst(a, &nodes[0]);
    EXPECT_EQ(contents(a), std::vector<long>({1, 2, 3, 9}));
    // Moving again and again takes no memory.
    std::size_t c0 = SsQmemAllocCount();
    for (int round = 0; round < 100; round++) {
        su_list_node_t* n = &nodes[round % 3];
        su_list_detach(a, n);
        su_list_linkfirst(b, n);
        su_list_detach(b, n);
        su_list_linkfirst(a, n);
    }
    EXPECT_EQ(SsQmemAllocCount(), c0);
    // The last three rounds move nodes[1], nodes[2] and nodes[0], so 2, 3 and 1 go to the front in
    // turn and the result is 1 3 2.
    EXPECT_EQ(contents(a), std::vector<long>({1, 3, 2, 9}));
    EXPECT_TRUE(g_deleted.empty());  // detach never calls back
    for (su_list_node_t& n : nodes) su_list_detach(a, &n);
    EXPECT_EQ(contents(a), std::vector<long>({9}));
    su_list_done(a);
    su_list_done(b);
    // Only 9 was inserted by the list itself and was still linked, so it is the one element that
    // reaches the callback.
    EXPECT_EQ(g_deleted, std::vector<long>({9}));
}

// Code may read a node pointer as a pointer to its data. Moving another field in front of ln_data
// would break that.
TEST_F(su0list, NodeDataIsFirstField) {
    su_list_t* l = su_list_init(nullptr);
    su_list_node_t* n = su_list_insertlast(l, iv(42));
    EXPECT_EQ(vi(*reinterpret_cast<void**>(n)), 42);
    su_list_done(l);
}

}  // namespace

}  // namespace su0list_test
