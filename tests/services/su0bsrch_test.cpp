// Tests of the binary search: found elements and insertion places.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "services/su0bsrch.h"

namespace su0bsrch_test {

namespace {

int cmp_int(const void* k, const void* e) {
    int a = *static_cast<const int*>(k), b = *static_cast<const int*>(e);
    // Comparing instead of subtracting keeps the result right for far-apart values, where a
    // difference could overflow an int.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Orders by the context's stride: compares key with element / *ctx.
int cmp_ctx(const void* k, const void* e, void* ctx) {
    int d = *static_cast<int*>(ctx);
    int a = *static_cast<const int*>(k), b = *static_cast<const int*>(e) / d;
    return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(su0bsrch, InsertionPlaces) {
    const int arr[] = {1, 3, 5, 9};
    struct Case {
        // For an absent key, place is the index of the first larger element: 7 gives 3, in front
        // of 9. Key 10 gives 4, one past the end, so that position may be compared but not read.
        int key;
        int found;
        std::ptrdiff_t place;  // index into arr
    };
    const Case cases[] = {
        {7, 0, 3}, {0, 0, 0}, {10, 0, 4}, {1, 1, 0}, {3, 1, 1}, {5, 1, 2}, {9, 1, 3}, {2, 0, 1}, {4, 0, 2},
    };
    for (const Case& c : cases) {
        void* pos = nullptr;
        EXPECT_EQ(su_bsearch(&c.key, arr, 4, sizeof(int), cmp_int, &pos), c.found) << c.key;
        EXPECT_EQ(static_cast<const int*>(pos) - arr, c.place) << c.key;
        // The position argument may be null when just the found flag is wanted.
        EXPECT_EQ(su_bsearch(&c.key, arr, 4, sizeof(int), cmp_int, nullptr), c.found);
    }
}

TEST(su0bsrch, EmptyAndDuplicates) {
    const int arr[] = {2, 4, 4, 4, 4, 6};
    int key = 3;
    void* pos = nullptr;
    // With a count of zero nothing is compared, and the position is the start of the array.
    EXPECT_EQ(su_bsearch(&key, arr, 0, sizeof(int), cmp_int, &pos), 0);
    EXPECT_EQ(pos, arr);
    key = 4;
    EXPECT_EQ(su_bsearch(&key, arr, 6, sizeof(int), cmp_int, &pos), 1);
    EXPECT_EQ(*static_cast<const int*>(pos), 4);
    // The halving meets the middle element (index 3) first.
    EXPECT_EQ(static_cast<const int*>(pos) - arr, 3);
}

TEST(su0bsrch, EveryPlaceInLargerArrays) {
    for (int n = 0; n < 40; n++) {
        std::vector<int> v;
        // The array holds 0, 2, 4 and so on up to 2n-2. An even key k in that range is found at
        // k/2, and an odd one belongs at (k+1)/2: key 5 goes to index 3, before 6. Key 2n gives n,
        // the end.
        for (int i = 0; i < n; i++) v.push_back(2 * i);
        for (int key = -1; key <= 2 * n; key++) {
            void* pos = nullptr;
            int found = su_bsearch(&key, v.data(), v.size(), sizeof(int), cmp_int, &pos);
            std::ptrdiff_t want = (key + 1) / 2;
            if (key < 0) want = 0;
            ASSERT_EQ(found, key >= 0 && key % 2 == 0 && key < 2 * n) << n << " " << key;
            ASSERT_EQ(static_cast<int*>(pos) - v.data(), want) << n << " " << key;
        }
    }
}

TEST(su0bsrch, ContextCompare) {
    const int arr[] = {10, 30, 50, 90};
    // Dividing by 10 makes the elements compare as 1, 3, 5 and 9. Key 7 is thus absent and lands
    // on 90, while key 5 equals 50 / 10.
    int d = 10;
    int key = 7;
    void* pos = nullptr;
    EXPECT_EQ(su_bsearch_ctx(&key, arr, 4, sizeof(int), cmp_ctx, &d, &pos), 0);
    EXPECT_EQ(*static_cast<const int*>(pos), 90);
    key = 5;
    EXPECT_EQ(su_bsearch_ctx(&key, arr, 4, sizeof(int), cmp_ctx, &d, &pos), 1);
    EXPECT_EQ(*static_cast<const int*>(pos), 50);
}

}  // namespace

}  // namespace su0bsrch_test
