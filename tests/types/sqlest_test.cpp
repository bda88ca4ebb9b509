// Tests of the tuple-count table: a golden copy of the table checked at its
// grid points, interpolation between them, and the clamps of odd inputs.
#include "types/sqlest.h"

#include <gtest/gtest.h>

namespace sqlest_test {

namespace {

const long R[14] = {100,    1000,    2000,    5000,    10000,   20000,   50000,
                    100000, 200000, 500000, 1000000, 2000000, 5000000, 10000000};
const long P[22] = {1,     2,     5,      10,     20,     50,      100,     200,
                    500,   1000,  2000,   5000,   10000,  20000,   50000,   100000,
                    200000, 500000, 1000000, 2000000, 5000000, 10000000};
const int V[22][14] = {
    {63, 95, 97, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
    {43, 90, 95, 98, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
    {19, 78, 88, 95, 97, 98, 99, 99, 99, 99, 99, 99, 99, 99},
    {10, 63, 78, 90, 95, 97, 99, 99, 99, 99, 99, 99, 99, 99},
    {5, 43, 63, 82, 90, 95, 98, 98, 99, 99, 99, 99, 99, 99},
    {2, 19, 36, 63, 79, 88, 95, 97, 98, 99, 99, 99, 99, 99},
    {1, 9, 19, 43, 63, 78, 90, 95, 97, 99, 99, 99, 99, 99},
    {0, 5, 10, 24, 43, 63, 82, 90, 95, 98, 98, 99, 99, 99},
    {0, 2, 4, 9, 19, 36, 63, 79, 88, 95, 97, 98, 99, 99},
    {0, 1, 2, 5, 10, 19, 43, 63, 78, 90, 95, 97, 99, 99},
    {0, 0, 1, 2, 5, 10, 24, 43, 63, 82, 90, 95, 98, 98},
    {0, 0, 0, 1, 2, 4, 10, 19, 36, 63, 78, 88, 95, 97},
    {0, 0, 0, 0, 1, 2, 5, 10, 19, 43, 63, 78, 90, 95},
    {0, 0, 0, 0, 0, 1, 2, 5, 10, 24, 43, 63, 82, 90},
    {0, 0, 0, 0, 0, 0, 1, 2, 4, 9, 19, 36, 63, 79},
    {0, 0, 0, 0, 0, 0, 0, 1, 2, 5, 10, 19, 43, 63},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 5, 10, 24, 43},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 9, 19},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 5, 9},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 5},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
};

// At a table size R[j], a percentage equal to an entry gives exactly the
// rows per value of the first row of its run of equal entries; percentages
// at or above the first row give 1.  Every entry of 1 or more is checked this
// way; the zeros take part only between grid sizes (see interpolation).
TEST(sqlest_tupleest, golden_table_at_grid_points) {
    int checked = 0;
    for (int j = 0; j < 14; j++) {
        for (int k = 0; k < 22; k++) {
            int d = V[k][j];
            if (d == 0) {
                continue;
            }
            int first = k;
            while (first > 0 && V[first - 1][j] == d) {
                first--;
            }
            SCOPED_TRACE(::testing::Message() << "R=" << R[j] << " P=" << P[k] << " d=" << d);
            EXPECT_EQ(sql_tupleest(R[j], d), first == 0 ? 1 : P[first]);
            checked++;
        }
        EXPECT_EQ(sql_tupleest(R[j], 100), 1);
    }
    int nonzero = 0;
    for (const auto& row : V) {
        for (int v : row) nonzero += v != 0;
    }
    EXPECT_EQ(checked, nonzero);
}

TEST(sqlest_tupleest, interpolation) {
    struct {
        long r;
        int d;
        long want;
    } cases[] = {
        {100, 63, 1},
        {1000, 50, 16},   // 10 + 10 x (50 - 63) / (43 - 63)
        {10000, 100, 1},
        {100, 62, 1},     // 1 + 1 x (62 - 63) / (43 - 63) = 1.05
        {100, 53, 1},     // 1.5
        {100, 44, 1},     // 1.95
        {100, 1, 100},
        {550, 50, 4},     // halfway between 100 and 1000: y = 79, 66.5, 48.5 gives 2 + 3 x 16.5 / 18
        {550, 1, 500},    // y = 2.5 and 1 from the zeros of rows 200 and 500 at R = 100
        {20000000, 1, 10000000},  // sizes beyond the table read the last column
        {10000000, 2, 5000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sql_tupleest(c.r, c.d), c.want) << c.r << " " << c.d;
    }
}

// Settings the estimator should never produce are clamped into the table.
TEST(sqlest_tupleest, odd_inputs_are_clamped) {
    EXPECT_EQ(sql_tupleest(50, 63), sql_tupleest(100, 63));
    EXPECT_EQ(sql_tupleest(0, 10), sql_tupleest(100, 10));
    EXPECT_EQ(sql_tupleest(-7, 10), sql_tupleest(100, 10));
    EXPECT_EQ(sql_tupleest(1000, 0), sql_tupleest(1000, 1));
    EXPECT_EQ(sql_tupleest(1000, 150), 1);
}

TEST(sqlest_interpolate, line_through_two_points) {
    EXPECT_DOUBLE_EQ(sql_interpolate(0, 1, 10, 20, 0.25), 12.5);
    EXPECT_DOUBLE_EQ(sql_interpolate(63, 43, 10, 20, 50), 16.5);
    EXPECT_DOUBLE_EQ(sql_interpolate(2, 2, 7, 9, 5), 7);
}

}  // namespace

}  // namespace sqlest_test
