// est1est: the cost estimator of one relation search.  From the search's
// constraints, projection and ORDER BY items it prices every key of the
// relation with a block-access model (microseconds), chooses one and hands
// the relation cursor an est_estimate_t: the key, the start and per-row
// delays in units of 100 microseconds, the rows, the ORDER BY items the key
// delivers and the full-scan and data-access flags.
//
// Selectivities (the fraction of rows a constraint lets through) come from
// the [SQL] settings per operator, from a small pattern rule for LIKE and,
// for relations of at least EstSampleLimit rows, from samples of stored
// column values (dbe_db_samplekeys, kept on the relation handle by
// types/rs0samp).  The single-column ranges of the sample-based range
// factor are built by the planner (table/est1pla.h).
//
// Settings are read from the connection's rs_sqlcfg_t where they are used;
// values out of range are taken into range there (hit rates into [0, 1],
// selectivities into (0, 1], times and entry sizes above 0, EstSampleMin at
// least 1), so no setting can end the process.
//
// Process-wide state (tests only switch it): test mode with its fixed
// cache, block size and cardinality, keep mode, and the last estimate.
#pragma once

#include "services/ssc.h"
#include "services/su0list.h"
#include "services/su0parr.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"

// Delays at or above one hour are stored as one hour.
constexpr ss_int4_t EST_MAXDELAY = 36000000;

// The estimate of one relation search.
struct est_estimate_t {
    rs_key_t* e_key;          // borrowed from the relation handle
    ss_int4_t e_startdelay;   // 100 microseconds
    ss_int4_t e_rowdelay;     // 100 microseconds
    ss_int4_t e_nrows;
    int e_norderby;
    int e_isscan;
    int e_needsdata;
};

// The working context of one estimate.
struct est_ctx_t {
    su_list_t* ec_conslist;   // the search's constraints (borrowed)
    rs_relh_t* ec_relh;       // the relation searched (borrowed)
    su_pa_t* ec_colcons;      // attribute number -> su_list_t of that column's constraints
    int ec_smalltable;        // rows below EstSampleLimit: no samples
    int ec_userangeest;       // UseRangeEstimates
    double* ec_sel;           // collected factors
    unsigned ec_selcap;
    unsigned ec_nsel;
};

// ---- estimates ------------------------------------------------------------

// Prices every key and returns a new estimate.  projection: attribute
// numbers ended by -1 (-2 is ROWID, delivered by every key); orderby: list
// of rs_ob_t; conslist: list of rs_cons_t; infolevel: above 4 the per-key
// lines go to the SQL-info output at level 8.
est_estimate_t* est_estimate(rs_sysi_t* cd, rs_relh_t* relh, su_list_t* conslist, const int* projection,
                             su_list_t* orderby, int infolevel);
rs_key_t* est_key(rs_sysi_t* cd, est_estimate_t* est);
void est_delays(rs_sysi_t* cd, est_estimate_t* est, ss_int4_t* p_startdelay, ss_int4_t* p_rowdelay);
// 1: the row count is an estimate.
int est_rows(rs_sysi_t* cd, est_estimate_t* est, ss_int4_t* p_nrows);
int est_getnorderby(rs_sysi_t* cd, est_estimate_t* est);
int est_isscan(rs_sysi_t* cd, est_estimate_t* est);
int est_needsdata(rs_sysi_t* cd, est_estimate_t* est);
// Frees the estimate, except in test mode and keep mode.
void est_free(rs_sysi_t* cd, est_estimate_t* est);

// Test mode: cache per search 1000000, block size 8192, nrows rows of 100
// bytes each, the connection's cost settings reset to the built-in values
// (EqualSelectivity 0.01); per-key lines on the console; keep mode off.
void est_testmode_on(rs_sysi_t* cd, long nrows);
// Test mode off, keep mode on.
void est_keepestimates();
// Leaves both modes and frees the last estimate kept (for tests).
void est_modesoff();
// The last estimate made (valid in test and keep mode only).
est_estimate_t* est_lastestimate();

// ---- one key --------------------------------------------------------------

// The cost of one key: total, delays (microseconds), rows and the flags.
void est_keycost(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, est_ctx_t* ctx, const int* projection,
                 double allsel, double* p_total, double* p_startdelay, double* p_rowdelay, double* p_nrows,
                 int* p_singlerow, int* p_isscan, int* p_needsdata);
// The leading ORDER BY items the key delivers in order.
int est_norderby(rs_sysi_t* cd, rs_key_t* key, su_list_t* orderby, est_ctx_t* ctx);
// 1 when the key holds every projected column.
int est_keycovers(rs_sysi_t* cd, rs_key_t* key, const int* projection);
long est_cachepersearch(rs_sysi_t* cd);
long est_blocksize(rs_sysi_t* cd);

// ---- selectivities ----------------------------------------------------------

// A context over the constraint list of relh (est_estimate makes one).
est_ctx_t* est_ctx_init(rs_sysi_t* cd, rs_relh_t* relh, su_list_t* conslist);
void est_ctx_done(rs_sysi_t* cd, est_ctx_t* ctx);

void est_sel_push(rs_sysi_t* cd, est_ctx_t* ctx, double factor);
// The combined selectivity of the collected factors, which are then dropped.
double est_sel_combine(rs_sysi_t* cd, est_ctx_t* ctx);
// One constraint as a key-range bound, and as a row filter.
double est_rangeconstrsel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons);
double est_constrsel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons);
// The LIKE rule on the pattern va (character data with its NUL).
double est_likesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons, va_t* pattern);
// 1 with the selectivity when samples answered for the constraint under
// relop with va (NULL: the constraint's own value), else 0.
int est_samplesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, rs_cons_t* cons, int relop, va_t* va,
                  double* p_sel);
int est_samplerangesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, int ano, vtpl_t* begin, bool begininc,
                       vtpl_t* end, bool endinc, bool point, double* p_sel);
// 1 when the samples of the constrained and key columns were stored.
int est_loadsamples(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx);
// The sample-based range factor of one column: pushes at most one factor.
void est_rangesel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx, int ano, su_list_t* colcons, int* p_isscan,
                  int* p_fixed);
double est_keyrangesel(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, est_ctx_t* ctx, int* p_singlerow,
                       int* p_isscan);
double est_keyconstrsel(rs_sysi_t* cd, rs_relh_t* relh, rs_key_t* key, est_ctx_t* ctx, int* p_ncons);
double est_allconstrsel(rs_sysi_t* cd, rs_relh_t* relh, est_ctx_t* ctx);
// 1 when the column has an = or IS NULL constraint (with a value when
// valuereq).
int est_colhaseq(rs_sysi_t* cd, est_ctx_t* ctx, int ano, bool valuereq);
