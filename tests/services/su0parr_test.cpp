// Tests of the pointer arrays: slot reuse, insertat growth, round-robin
// next, removeall, and the delayed reuse of recycling mode.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "services/su0parr.h"

namespace su0parr_test {

namespace {

void* pa_iv(long v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v)); }
long pa_vi(void* p) { return static_cast<long>(reinterpret_cast<std::intptr_t>(p)); }

TEST(su0parr, EmptyArray) {
    su_pa_t* pa = su_pa_init();
    EXPECT_EQ(su_pa_nelems(pa), 0u);
    EXPECT_EQ(su_pa_size(pa), 0u);
    unsigned int pos = 0;
    EXPECT_EQ(su_pa_next(pa, &pos), nullptr);
    EXPECT_EQ(su_pa_getdata(pa, 0), nullptr);
    su_pa_done(pa);
}

TEST(su0parr, RemovedSlotIsReusedAndGrowthIsOneSlot) {
    su_pa_t* pa = su_pa_init();
    EXPECT_EQ(su_pa_insert(pa, pa_iv('A')), 0u);
    EXPECT_EQ(su_pa_size(pa), 1u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv('B')), 1u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv('C')), 2u);
    EXPECT_EQ(su_pa_size(pa), 3u);
    EXPECT_EQ(pa_vi(su_pa_remove(pa, 1)), 'B');
    EXPECT_FALSE(su_pa_indexinuse(pa, 1));
    EXPECT_EQ(su_pa_nelems(pa), 2u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv('D')), 1u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv('E')), 3u);
    EXPECT_EQ(su_pa_size(pa), 4u);
    EXPECT_EQ(su_pa_nelems(pa), 4u);
    // The first empty slot from 0 is taken, whatever the order of removal.
    su_pa_remove(pa, 3);
    su_pa_remove(pa, 0);
    EXPECT_EQ(su_pa_insert(pa, pa_iv('F')), 0u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv('G')), 3u);
    EXPECT_EQ(pa_vi(su_pa_getdata(pa, 0)), 'F');
    EXPECT_EQ(pa_vi(su_pa_getdata(pa, 1)), 'D');
    su_pa_done(pa);
}

TEST(su0parr, InsertAtGrowsWithEmptySlotsBetween) {
    su_pa_t* pa = su_pa_init();
    su_pa_insertat(pa, 5, pa_iv('X'));
    EXPECT_EQ(su_pa_size(pa), 6u);
    EXPECT_EQ(su_pa_nelems(pa), 1u);
    for (unsigned int i = 0; i < 5; i++) EXPECT_EQ(su_pa_getdata(pa, i), nullptr) << i;
    EXPECT_EQ(pa_vi(su_pa_getdata(pa, 5)), 'X');
    // Inserts fill the empty slots from 0 before growing.
    for (unsigned int i = 0; i < 5; i++) EXPECT_EQ(su_pa_insert(pa, pa_iv(i + 1)), i);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(99)), 6u);
    // insertat into an empty slot inside the array.
    su_pa_remove(pa, 2);
    su_pa_insertat(pa, 2, pa_iv('Y'));
    EXPECT_EQ(pa_vi(su_pa_getdata(pa, 2)), 'Y');
    EXPECT_EQ(su_pa_nelems(pa), 7u);
    EXPECT_EQ(su_pa_size(pa), 7u);
    su_pa_done(pa);
}

TEST(su0parr, NextIsRoundRobin) {
    su_pa_t* pa = su_pa_init();
    su_pa_insertat(pa, 2, pa_iv(20));
    su_pa_insertat(pa, 5, pa_iv(50));
    struct Case {
        unsigned int from;
        long elem;
        unsigned int pos;
    };
    const Case cases[] = {
        {5, 20, 2}, {2, 50, 5}, {0, 20, 2}, {3, 50, 5}, {UINT_MAX, 20, 2}, {100, 20, 2},
    };
    for (const Case& c : cases) {
        unsigned int pos = c.from;
        EXPECT_EQ(pa_vi(su_pa_next(pa, &pos)), c.elem) << "from " << c.from;
        EXPECT_EQ(pos, c.pos) << "from " << c.from;
    }
    // A single element is found again from its own position.
    su_pa_remove(pa, 2);
    unsigned int pos = 5;
    EXPECT_EQ(pa_vi(su_pa_next(pa, &pos)), 50);
    EXPECT_EQ(pos, 5u);
    su_pa_done(pa);
}

TEST(su0parr, RemoveAllDropsEverySlot) {
    su_pa_t* pa = su_pa_init();
    for (long x = 1; x <= 5; x++) su_pa_insert(pa, pa_iv(x));
    su_pa_removeall(pa);
    EXPECT_EQ(su_pa_nelems(pa), 0u);
    EXPECT_EQ(su_pa_size(pa), 0u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(7)), 0u);
    EXPECT_EQ(su_pa_size(pa), 1u);
    su_pa_done(pa);
}

TEST(su0parr, RandomAgainstReference) {
    std::mt19937 rng(4242);
    su_pa_t* pa = su_pa_init();
    std::vector<long> ref;  // 0 = empty slot
    for (int step = 0; step < 20000; step++) {
        unsigned op = rng() % 10;
        if (op < 5) {
            long e = step + 1;
            unsigned int want = 0;
            while (want < ref.size() && ref[want] != 0) want++;
            if (want == ref.size()) ref.push_back(0);
            ref[want] = e;
            ASSERT_EQ(su_pa_insert(pa, pa_iv(e)), want) << "step " << step;
        } else if (op < 9) {
            if (ref.empty()) continue;
            unsigned int i = rng() % ref.size();
            if (ref[i] == 0) continue;
            ASSERT_EQ(pa_vi(su_pa_remove(pa, i)), ref[i]);
            ref[i] = 0;
        } else {
            unsigned int i = rng() % (ref.size() + 3);
            if (i < ref.size() && ref[i] != 0) continue;
            if (i >= ref.size()) ref.resize(i + 1, 0);
            ref[i] = -(step + 1);
            su_pa_insertat(pa, i, pa_iv(ref[i]));
        }
        ASSERT_EQ(su_pa_size(pa), ref.size());
    }
    unsigned int used = 0;
    for (unsigned int i = 0; i < ref.size(); i++) {
        ASSERT_EQ(pa_vi(su_pa_getdata(pa, i)), ref[i]);
        used += ref[i] != 0;
    }
    EXPECT_EQ(su_pa_nelems(pa), used);
    void* e;
    unsigned int seen = 0;
    su_pa_do_get(pa, i, e) {
        EXPECT_EQ(pa_vi(e), ref[i]);
        seen++;
    }
    EXPECT_EQ(seen, used);
    su_pa_done(pa);
}

TEST(su0parr_recycle, FreedIndexReusedOnlyAfterRingFills) {
    su_pa_t* pa = su_pa_init();
    for (long x = 0; x < 6; x++) su_pa_insert(pa, pa_iv(100 + x));
    su_pa_setrecycle(pa, 2);
    su_pa_remove(pa, 1);  // ring: [1, -]
    // Empty slot exists, but nothing reusable yet: the array grows.
    EXPECT_EQ(su_pa_insert(pa, pa_iv(1)), 6u);
    su_pa_remove(pa, 3);  // ring: [1, 3]
    EXPECT_EQ(su_pa_insert(pa, pa_iv(2)), 7u);
    su_pa_remove(pa, 0);  // ring: [0, 3]; 1 becomes reusable
    EXPECT_EQ(su_pa_insert(pa, pa_iv(3)), 1u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(4)), 8u);
    su_pa_remove(pa, 4);  // ring: [0, 4]; 3 reusable
    su_pa_remove(pa, 5);  // ring: [5, 4]; 0 reusable
    // The smallest reusable index first.
    EXPECT_EQ(su_pa_insert(pa, pa_iv(5)), 0u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(6)), 3u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(7)), 9u);
    su_pa_done(pa);
}

TEST(su0parr_recycle, InsertAtTakesIndexOutOfTreeOrRing) {
    su_pa_t* pa = su_pa_init();
    su_pa_setrecycle(pa, 1);
    // Growth by insertat makes the slots in between reusable.
    su_pa_insertat(pa, 3, pa_iv(30));
    EXPECT_EQ(su_pa_size(pa), 4u);
    su_pa_insertat(pa, 1, pa_iv(10));  // taken out of the tree
    EXPECT_EQ(su_pa_insert(pa, pa_iv(1)), 0u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(2)), 2u);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(3)), 4u);
    // A freed index still in the ring: insertat clears the ring entry, so
    // the next removal does not make it reusable while in use.
    su_pa_remove(pa, 2);            // ring: [2]
    su_pa_insertat(pa, 2, pa_iv(20));  // ring: [-1]
    su_pa_remove(pa, 0);            // ring: [0]; nothing enters the tree
    EXPECT_EQ(su_pa_insert(pa, pa_iv(5)), 5u);
    EXPECT_EQ(pa_vi(su_pa_getdata(pa, 2)), 20);
    // removeall keeps recycling on, empty again.
    su_pa_removeall(pa);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(6)), 0u);
    su_pa_remove(pa, 0);
    EXPECT_EQ(su_pa_insert(pa, pa_iv(7)), 1u);
    su_pa_done(pa);
}

}  // namespace

}  // namespace su0parr_test
