// sqlest: the tuple-count table of the estimator.  sql_tupleest turns a
// relation size and the percentage of distinct values seen among 100
// sampled values into the expected number of rows per distinct value, by
// interpolating in a fixed table (the table and its axes are in
// sqlest.cpp).
#pragma once

// Expected rows per distinct value for a relation of relsize rows whose
// samples held diff percent distinct values.  A size below 100 is taken as
// 100 and above 10000000 as 10000000; a percentage of 0 as 1 and above 100
// as 100.  At least 1.
long sql_tupleest(long relsize, int diff);

// y0 + (y1 - y0) x (x - x0) / (x1 - x0) in double precision (y0 when
// x0 = x1).
double sql_interpolate(double x0, double x1, double y0, double y1, double x);
