// sqlest: the tuple-count table and its lookup (interpolation first along
// the relation size, then along the rows-per-value axis).
#include "types/sqlest.h"

namespace {

constexpr int NSIZES = 14;
constexpr int NROWS = 22;

// Relation sizes (columns).
constexpr double est_relsize[NSIZES] = {100,    1000,    2000,    5000,    10000,
                                        20000,  50000,   100000,  200000,  500000,
                                        1000000, 2000000, 5000000, 10000000};

// Rows per value (rows of the table).
constexpr double est_perval[NROWS] = {1,      2,      5,       10,      20,      50,
                                      100,    200,    500,     1000,    2000,    5000,
                                      10000,  20000,  50000,   100000,  200000,  500000,
                                      1000000, 2000000, 5000000, 10000000};

// Percentage of distinct values among 100 values drawn from a relation of
// est_relsize[j] rows in which every value occurs est_perval[k] times.
constexpr signed char est_diff[NROWS][NSIZES] = {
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

}  // namespace

double sql_interpolate(double x0, double x1, double y0, double y1, double x) {
    if (x1 == x0) {
        return y0;
    }
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

long sql_tupleest(long relsize, int diff) {
    // Sizes and percentages outside the table come only from unusual
    // estimator settings; they are clamped into it.
    if (relsize < 100) {
        relsize = 100;
    }
    if (relsize > 10000000) {
        relsize = 10000000;
    }
    if (diff < 1) {
        diff = 1;
    }
    if (diff > 100) {
        diff = 100;
    }
    double r = static_cast<double>(relsize);
    int j = 0;
    while (j < NSIZES - 2 && r > est_relsize[j + 1]) {
        j++;
    }
    double u = (r - est_relsize[j]) / (est_relsize[j + 1] - est_relsize[j]);
    auto y = [&](int k) { return sql_interpolate(0, 1, est_diff[k][j], est_diff[k][j + 1], u); };

    double d = diff;
    if (d >= y(0)) {
        return 1;
    }
    for (int k = 1; k < NROWS; k++) {
        double yk = y(k);
        if (yk <= d) {
            long res = static_cast<long>(
                sql_interpolate(y(k - 1), yk, est_perval[k - 1], est_perval[k], d));
            return res < 1 ? 1 : res;
        }
    }
    return static_cast<long>(est_perval[NROWS - 1]);
}
