// est1pla: the search planner.  For the key the estimator chose it builds
// the engine's search plan (rs_pla_t, types/rs0cons.h): the stretch of the
// key to read as a begin and an end key value, the constraints still to be
// tested on key values and on the data row, the select array and the recipe
// that rebuilds a row's reference from a key value.  It also builds the
// range of one column for the estimator's sample-based range factor.
//
// NULL rows: the engine reads [begin, end) without looking at the begin's
// inclusive flag, and keeps NULL as the empty field, below every value, in
// ascending and descending key parts alike.  A part whose begin is open
// (after the swap of a descending part's bounds) therefore starts at its
// NULL rows, so its constraints stay key constraints, which the engine's
// key test fails for NULL, instead of being settled by the range.
#pragma once

#include "services/ssc.h"
#include "services/su0list.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/uti0vtpb.h"

// Flag bits of a bound.
enum {
    EST_BOUND_NULL = 1,   // the NULL value
    EST_BOUND_INF = 2,    // unbounded
    EST_BOUND_OWNED = 4,  // the bound owns its value
    EST_BOUND_INCL = 8    // inclusive
};

// One end of the range of one key part.
struct est_bound_t {
    rs_atype_t* b_atype;  // borrowed
    rs_aval_t* b_aval;    // owned with EST_BOUND_OWNED
    int b_flags;
};

// The lower and upper bound of one part.
struct est_bounds_t {
    est_bound_t bs_lower;
    est_bound_t bs_upper;
};

// Kinds of est_plan_boundcmp.
enum { EST_CMP_UPPER = 1, EST_CMP_LOWER = 2, EST_CMP_UPPERLOWER = 3 };

// A new plan with one reference for the search through key; projection as
// for the estimate.  Every constraint must carry its value.
rs_pla_t* est_plan(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, su_list_t* conslist, const int* projection);
// plan, made by est_plan on key for constraints of conslist's shape (the
// same columns, operators and types) and the same projection, given the
// range of conslist's values in place, when that is all est_plan would
// make differently: plan matches rows and has no key or row constraints,
// and the range of the new values is not empty and settles every
// constraint.  true when done; false (plan unchanged) otherwise, and the
// caller makes a new plan.  The caller owns plan alone besides holders that
// read nothing of it until they are given it again.
[[nodiscard]] bool est_plan_refresh(rs_sysi_t* cd, rs_pla_t* plan, rs_key_t* key, su_list_t* conslist);
// The plans est_plan_refresh has given a new range in this process (tests
// read it).
long est_plan_nrefreshed();
// Off: est_plan_refresh builds a point range of "=" constraints the
// general way too (tests hold the two against each other).
void est_plan_setpointranges(bool on);

// The range of column ano from its constraints: begin (a new v-tuple),
// its inclusive flag, end (new, or NULL when unbounded), its inclusive flag
// and the point flag.  1 when a range was built, 0 when no constraint gave
// a bound or the bounds contradict each other.  Marks every constraint that
// gave a bound, except LIKE, as range-estimated.
int est_plan_rangeforcol(rs_sysi_t* cd, int ano, su_list_t* conslist, vtpl_t** p_begin, bool* p_begininc,
                         vtpl_t** p_end, bool* p_endinc, bool* p_point);

// The range over a key (key not NULL) or over column ano (key NULL), as
// est_plan_rangeforcol.  With a key, the constraints the range represents
// fully are marked settled.
int est_plan_range(rs_sysi_t* cd, rs_key_t* key, int ano, su_list_t* conslist, vtpl_t** p_begin,
                   bool* p_begininc, vtpl_t** p_end, bool* p_endinc, bool* p_point);

// Keep every plan made (one more reference) as the last plan.
void est_plan_keeplast();
// The last plan kept, or NULL.
rs_pla_t* est_plan_last();
// Stops keeping and releases the last plan (for tests).
void est_plan_droplast(rs_sysi_t* cd);

// ---- bounds -----------------------------------------------------------------

void est_plan_boundinf(est_bound_t* b);
void est_plan_boundnull(est_bound_t* b);
// Stores the value without copying it.
void est_plan_boundval(est_bound_t* b, rs_atype_t* atype, rs_aval_t* aval, bool inclusive);
void est_plan_freebound(rs_sysi_t* cd, est_bound_t* b);
// The bounds one constraint gives: 1 and *p_settled when it gave any.
int est_plan_bound(rs_sysi_t* cd, rs_cons_t* cons, est_bound_t* lower, est_bound_t* upper, bool* p_settled);
// -1, 0 or 1 (see EST_CMP_*); for EST_CMP_UPPERLOWER a is the upper bound:
// above 0 a true range, 0 one point, below 0 empty.
int est_plan_boundcmp(rs_sysi_t* cd, int kind, const est_bound_t* a, const est_bound_t* b);

// The literal prefix of a LIKE pattern (bytes without the NUL; esc -1 for
// none) into *p_prefix (SsMemAlloc'd, not terminated): its length, 0 for
// none.
std::size_t est_plan_likeprefix(const ss_byte_t* pattern, std::size_t n, int esc, ss_byte_t** p_prefix);
// The smallest string above every string that starts with the prefix, in
// place: its new length, 0 when the prefix is only 0xFF bytes.
std::size_t est_plan_successor(ss_byte_t* prefix, std::size_t n);
