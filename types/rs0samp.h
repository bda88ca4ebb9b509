// rs0samp: column samples of a relation handle and the row estimates made
// from them.  The estimator hands over sampled clustering-key values once;
// this module keeps, per sampled attribute of the handle
// (rs_relh_t::rh_samples, types/rs0relh.h), the sorted copies of the
// attribute's field and the percentage of distinct values, and turns a
// relational operator or a range on the attribute into a row count: the
// proportion of matching samples, or, when at most one sample matches, the
// guess of the tuple-count table (types/sqlest.h).  Dropping samples after
// many changes is rs_relh_notechange of rs0relh.
#pragma once

#include "types/rs0relh.h"
#include "types/uti0vtpb.h"

struct rs_sysi_t;

// The relop of rs_relh_estimate that asks for a range.
constexpr int RS_RELH_EST_RANGE = -1;
// The estimate given for an attribute without samples.
constexpr long RS_RELH_EST_NOSAMPLES = 1000;

// Stores the samples of attribute ano from count clustering-key values
// (v-tuples; only read).  The first samples of the handle also note the
// row count at sampling and restart the change count.  Earlier samples of
// the attribute are freed.  An attribute outside the clustering key, or a
// count of 0, leaves the attribute without samples.
void rs_relh_setsamples(rs_sysi_t* cd, rs_relh_t* relh, int ano, vtpl_t** keyvalues, int count);

// The number of rows matching the attribute under the relop (0 to 5,
// RS_RELOP_LIKE with the pattern in value and escape a byte or
// SU_LIKE_NOESCAPE, the vector relops 102 to 105), value a stored-form va
// of the attribute's type or NULL.  1 with the estimate in *p_nrows; 0 and
// the estimate 1000 when the attribute has no samples.
int rs_relh_estconstr(rs_sysi_t* cd, rs_relh_t* relh, int ano, int relop, va_t* value, int escape,
                      long* p_nrows);
// The same for a range: begin and end (either NULL for an open end) with
// their inclusive flags; with fewmatches set, a range holding at most one
// sample is estimated as an equality.
int rs_relh_estrangeconstr(rs_sysi_t* cd, rs_relh_t* relh, int ano, va_t* begin, bool begin_incl,
                           va_t* end, bool end_incl, bool fewmatches, long* p_nrows);
// Both of the above: relop RS_RELH_EST_RANGE asks for a range from value
// (the begin) to end.
int rs_relh_estimate(rs_sysi_t* cd, rs_relh_t* relh, int ano, int relop, va_t* value,
                     bool begin_incl, va_t* end, bool end_incl, bool fewmatches, int escape,
                     long* p_nrows);
