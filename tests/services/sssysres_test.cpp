// Tests of sssysres: the cleanup list order, removal and emptying.
#include "services/sssysres.h"

#include <gtest/gtest.h>

#include <string>

namespace sssysres_test {

namespace {

std::string trail;

void record(void* data) {
    trail += static_cast<const char*>(data);
}

TEST(sssysres, cleanup_runs_first_to_last_once) {
    SsSysResInit();
    trail.clear();
    static char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    SsSysResAdd(record, a);
    SsSysResAdd(record, b);
    SsSysResAddFirst(record, c);
    SsSysResNodeT* nd = SsSysResAdd(record, d);
    SsSysResRemoveNode(nd);
    SsSysResCleanup();
    EXPECT_EQ(trail, "cab");
    SsSysResCleanup();  // the list is empty now
    EXPECT_EQ(trail, "cab");
}

TEST(sssysres, remove_by_data) {
    SsSysResInit();
    trail.clear();
    static char a[] = "a", b[] = "b";
    SsSysResAdd(record, a);
    SsSysResAdd(record, b);
    SsSysResAdd(record, a);
    SsSysResRemove(a);  // the first node with that data
    static char none[] = "none";
    SsSysResRemove(none);
    SsSysResCleanup();
    EXPECT_EQ(trail, "ba");
}

}  // namespace

}  // namespace sssysres_test
