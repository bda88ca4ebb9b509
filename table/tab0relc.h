// tab0relc: the relation cursor tb_relcur_t, one search over one table for
// one user.  It collects a projection, search constraints and ORDER BY
// items, asks the estimator which key to read (table/est1est.h), has the
// planner build the search plan (table/est1pla.h) and runs the engine
// search (engine/dbe4srch.h) in the cursor's transaction.  When every
// ORDER BY item is descending and only an ascending read of some key gives
// that order, the cursor reads the key backwards.
//
// Columns are given by SQL position; the cursor keeps physical numbers.
// The pseudo columns: ROWID (the clustering-key v-tuple of the row's
// reference) is not fetched but filled after each row; ROWVER is read from
// the hidden tuple-version column (one byte 0x00 when it is NULL).  In a
// constraint, ROWID = / <> a value becomes constraints on the clustering
// key's reference columns, and ROWVER one on the tuple-version column.
//
// Constraint errors are deferred: the constraint call cannot fail, and the
// open reports the first one.  The estimate and the plan are made once per
// cursor and serve every restart.  Fetch and count are step-wise: a done
// flag of 0 means call again.
#pragma once

#include <cstddef>

#include "engine/dbe0tref.h"
#include "engine/dbe4srch.h"
#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "services/su0parr.h"
#include "table/est1est.h"
#include "types/rs0cons.h"
#include "types/rs0relh.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

struct rs_sysi_t;
struct tb_trans_t;
struct tb_relh_t;

constexpr int TB_RELCUR_CHK = 202;

// Cursor states.
enum {
    TB_RELCUR_CREATED = 0,   // created or opened, no search yet
    TB_RELCUR_BEGIN = 1,     // before the first row
    TB_RELCUR_ONROW = 2,     // on a row
    TB_RELCUR_NOROW = 3,     // no current row, position kept
    TB_RELCUR_END = 4,       // after the last row
    TB_RELCUR_EMPTY = 5,     // empty or failed: nothing to read
    TB_RELCUR_UPDATE = 6,    // update in progress
    TB_RELCUR_DELETE = 7,    // delete in progress
    TB_RELCUR_COUNT = 8      // counting
};

// Cursor kinds: 0 and 1 need SELECT, 2 no privilege, 3 DELETE.  Passed on
// as the engine search's lock mode.
enum {
    TB_RELCUR_READ = 0,
    TB_RELCUR_FORUPDATE = 1,
    TB_RELCUR_NOPRIV = 2,
    TB_RELCUR_FORDELETE = 3
};

// Done flags of a fetch.
enum {
    TB_RELCUR_AGAIN = 0,     // nothing yet: call again
    TB_RELCUR_DONE = 1,      // a row, or none at the end
    TB_RELCUR_ERROR = 2      // error (the error out is filled)
};

// One pseudo column of the projection.
struct tb_relcur_pseudo_t {
    int ps_kind;     // 0 ROWID, 1 ROWVER
    int ps_resano;   // its physical column in the fetched row
    int ps_srcano;   // ROWVER: the tuple-version column; ROWID: -1
};

// What a renewed cursor (tb_relcur_renew) takes over from the one it
// replaces: that cursor's estimate and what it was made for.
struct tb_relcur_kept_t {
    est_estimate_t* k_est;
    bool k_backwards;
    su_list_t* k_conslist;         // rs_cons_t
    su_list_t* k_oblist;           // rs_ob_t, as the estimate left them
    int* k_sellist;
    rs_pla_t* k_plan;              // that cursor's plan, or none
    dbe_search_t* k_dbcur;         // that cursor's engine search, or none
    tb_trans_t* k_trans;           // the transaction it ran in
};

struct tb_relcur_t {
    int rc_chk;                    // TB_RELCUR_CHK
    tb_trans_t* rc_trans;
    tb_relh_t* rc_tbrelh;
    rs_relh_t* rc_relh;
    su_list_t* rc_conslist;        // rs_cons_t
    su_list_t* rc_oblist;          // rs_ob_t
    bool rc_backwards;
    int rc_state;
    int* rc_sellist;               // physical columns, -2 not fetched, -1 ended; none until set
    rs_ttype_t* rc_ttype;          // the relation's, set with the projection
    rs_tval_t* rc_tval;            // the last row found
    est_estimate_t* rc_est;
    rs_pla_t* rc_plan;
    dbe_search_t* rc_dbcur;
    dbe_tref_t* rc_tref;           // of the current row, the engine search's, fetched on demand
    int rc_errcode;                // deferred constraint error, 0 none
    su_err_t* rc_errh;             // deferred error object
    su_err_t* rc_refused;          // the engine's refusal of the last search's begin
    su_list_t* rc_pseudolist;      // tb_relcur_pseudo_t, none until the first
    su_pa_t* rc_avals;             // values read on demand, by physical column
    bool rc_haslike;               // a LIKE constraint is in the list
    long rc_count;
    long rc_optn;                  // rows wanted, 1 by default
    int rc_kind;
    rs_tval_t* rc_updtval;
    bool* rc_updmask;
    int rc_savedstate;
    bool rc_bytref;                // the write in progress is by tuple reference
    int rc_infolevel;
    char* rc_plantext;
    tb_trans_t* rc_waittrans;      // the transaction a write waits in, none otherwise
    // After an update of the current row: that row as it now stands and
    // the reference of its new version, so that a second update or a
    // delete of the same row starts from it.  None after the next move.
    rs_tval_t* rc_updrow;
    dbe_tref_t* rc_updtref;
    // The ROWID of the current row and the reference v-tuple it is made
    // of: kept blocks reused row after row.
    vtpl_t* rc_rowidref;
    std::size_t rc_rowidrefcap;
    va_t* rc_rowidva;
    std::size_t rc_rowidvacap;
    tb_relcur_kept_t* rc_kept;     // until the estimate, after tb_relcur_renew
    // After the estimate took over (or refused) what was kept: that record
    // with its lists emptied, for the next renew of this cursor.
    tb_relcur_kept_t* rc_keptspare;
    // Constraints taken over from the kept list with only their values
    // renewed (tb_relcur_constr): the leading ones of rc_conslist, each
    // of the shape of the kept one it was.
    std::size_t rc_nrevalued;
    // The constraint calls, and whether one of them made something other
    // than one constraint holding its value (tb_relcur_renewvalues).
    std::size_t rc_nconstr;
    bool rc_consodd;
    // From the estimate to the search's start: the replaced cursor's engine
    // search, which the start makes again over the new plan where the
    // engine allows (dbe_cursor_restart), else closes.
    dbe_search_t* rc_olddbcur;
    tb_trans_t* rc_oldtrans;
    rs_pla_t* rc_oldplan;          // that search's plan, given its new range in place where it can be

};

// ---- creation and description ---------------------------------------------------

// A new cursor over relh in trans; a kind other than 1, 2 or 3 is 0.
tb_relcur_t* tb_relcur_create(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, int kind);
void tb_relcur_free(rs_sysi_t* cd, tb_relcur_t* cur);
// A new cursor as tb_relcur_create makes, in place of old (freed), for the
// same search with new constraint values: when the new cursor's
// projection, ORDER BY and constraints have the shape of old's (the same
// columns, operators, value types and escapes), old's estimate is taken
// over instead of a new one being made, and the search's start makes old's
// engine search again over the new plan instead of a new one where the
// engine allows; the plan is always made anew, from the new values.  old
// may be NULL.  The result may be old's record, made again as a new
// cursor (a join renews its inner cursor once per outer row): its lists,
// value array and buffers are reused, and a constraint given in the
// place and shape of one of old's takes over that one with its new value.
tb_relcur_t* tb_relcur_renew(rs_sysi_t* cd, tb_relcur_t* old, tb_trans_t* trans, tb_relh_t* relh, int kind);
// The cursor again, in place, for the same search with new constraint
// values only: as tb_relcur_renew(cd, cur, trans, its relation handle, its
// kind) followed by the same projection, ORDER BY, rows-wanted and
// constraint calls as cur was given, constraint call i now with the value
// avals[i] of type atypes[i] (operators, columns and LIKE escapes as
// before), and tb_relcur_open, would make it: true, and the next search or
// fetch starts the search over the new values.  Only for an opened
// cursor with no write in progress whose n constraint calls each made one
// constraint with its value and now give a value that is not NULL, of the
// type given before (at most 255 bytes of character data), taken as
// given, and whose user still holds the privilege; otherwise false with
// nothing changed, and the caller renews the cursor the plain way.  The
// caller keeps its types and values.
[[nodiscard]] bool tb_relcur_renewvalues(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, int n,
                                         rs_atype_t** atypes, rs_aval_t** avals);
void tb_relcur_notrace(rs_sysi_t* cd, tb_relcur_t* cur);
rs_ttype_t* tb_relcur_ttype(rs_sysi_t* cd, tb_relcur_t* cur);

// SQL columns ended by -1.
void tb_relcur_project(rs_sysi_t* cd, tb_relcur_t* cur, const int* cols);
void tb_relcur_projectall(rs_sysi_t* cd, tb_relcur_t* cur);
// A constraint on SQL column col: relop RS_RELOP_* or 0 to 5; atype and
// aval the constant (aval none: still to come; atype none too for IS NULL
// and IS NOT NULL); esc_aval the LIKE escape or none.  The caller keeps
// its types and values.  Errors are kept for the open.
void tb_relcur_constr(rs_sysi_t* cd, tb_relcur_t* cur, int col, int relop, rs_atype_t* atype, rs_aval_t* aval,
                      rs_atype_t* esc_atype, rs_aval_t* esc_aval);
// Row-vector constraints are not taken: 0.
int tb_relcur_vectorconstr(rs_sysi_t* cd, tb_relcur_t* cur, int ncols, const int* cols, int relop,
                           rs_atype_t** atypes, rs_aval_t** avals);
void tb_relcur_orderby(rs_sysi_t* cd, tb_relcur_t* cur, int col, bool ascending);
void tb_relcur_setoptn(rs_sysi_t* cd, tb_relcur_t* cur, long rows);

// Privilege, deferred errors, projection, traces and the estimate: 1, or
// 0 with the error.
[[nodiscard]] int tb_relcur_open(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** p_errh);

// ---- estimate ---------------------------------------------------------------------

// The estimate kind (0 none, 1 approximate, other exact) and the rows.
int tb_relcur_estlines(rs_sysi_t* cd, tb_relcur_t* cur, ss_int4_t* p_nrows);
// The delays in units of 100 microseconds (a backwards read costs a quarter
// more per row): 1.
int tb_relcur_estcost(rs_sysi_t* cd, tb_relcur_t* cur, ss_int4_t* p_startdelay, ss_int4_t* p_rowdelay);
// The ORDER BY items the search delivers; *p_word is set to 0.
int tb_relcur_norderby(rs_sysi_t* cd, tb_relcur_t* cur, int* p_word);

// ---- search and fetch ---------------------------------------------------------------

// (Re)starts the search: estimate and plan as needed, a new engine search.
// State 1, or 5 when the plan matches nothing or the relation or key was
// dropped (then 13031 is latched into the transaction).
void tb_relcur_reset(rs_sysi_t* cd, tb_relcur_t* cur);
void tb_relcur_search(rs_sysi_t* cd, tb_relcur_t* cur);
// The row found (the cursor's), or none; *p_done TB_RELCUR_AGAIN,
// TB_RELCUR_DONE or TB_RELCUR_ERROR.  direction 1 next, 0 previous.
rs_tval_t* tb_relcur_fetch(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, int direction, su_err_t** p_errh);
rs_tval_t* tb_relcur_next(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh);
rs_tval_t* tb_relcur_prev(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh);
// The delivery of a row to SQL: as tb_relcur_fetch, with every value of the
// row stored as a blob read whole into the row.  A blob whose stored bytes
// fall short of its reference makes it TB_RELCUR_ERROR with the engine's
// code (the row is not handed out; the cursor stays on it).
rs_tval_t* tb_relcur_fetchwhole(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, int direction, su_err_t** p_errh);
rs_tval_t* tb_relcur_nextwhole(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh);
rs_tval_t* tb_relcur_prevwhole(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh);
// Step-wise count, at most 100 engine steps a call: valid when *p_done is
// 1 (-1 after an engine error).
long tb_relcur_count(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done);
// The current row's value of SQL column col, kept until the next fetch.
rs_aval_t* tb_relcur_aval(rs_sysi_t* cd, tb_relcur_t* cur, int col);
// The same value delivered to SQL: a value stored as a blob is read whole
// into it.  When its blob cannot be read the value keeps its reference, so
// that a row written back from it keeps the value (the engine copies the
// blob).
rs_aval_t* tb_relcur_avalwhole(rs_sysi_t* cd, tb_relcur_t* cur, int col);

// ---- positioning -----------------------------------------------------------------------

int tb_relcur_gotobegin(rs_sysi_t* cd, tb_relcur_t* cur);
int tb_relcur_gotoend(rs_sysi_t* cd, tb_relcur_t* cur);
// The next forward step starts at row's key value: 1, or 0.
int tb_relcur_gototref(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* row);

// ---- the current row ---------------------------------------------------------------------

rs_tval_t* tb_relcur_currow(rs_sysi_t* cd, tb_relcur_t* cur);
void tb_relcur_freerow(rs_sysi_t* cd, tb_relcur_t* cur);
tb_trans_t* tb_relcur_trans(rs_sysi_t* cd, tb_relcur_t* cur);
// A copy of the current row's reference (dbe_tref_done), and the reference
// itself (the engine search's, valid until the next step).
dbe_tref_t* tb_relcur_tref(rs_sysi_t* cd, tb_relcur_t* cur);
dbe_tref_t* tb_relcur_trefptr(rs_sysi_t* cd, tb_relcur_t* cur);

// ---- update and delete ------------------------------------------------------------------
//
// Results: 1 done, 0 error, 3 not finished (call again with the same
// arguments), and for the current-row update 2 for a row its checks refuse
// (arithmetic, NOT NULL, value checks).  A write that waits for a lock
// keeps its state (6 or 7), its copy and its mask for the next call; a
// caller that gives it up calls tb_relcur_writeabandon.

// The update of the current row: newrow holds the new values by SQL
// column, setflags one flag per SQL column (none: 13055), incrflags (or
// none) the columns whose new value is added to the old; then n value
// checks: the column (SQL position) passes when NULL or when its value
// compares true under the operator (0 to 5) with the check value.
[[nodiscard]] int tb_relcur_update(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* newrow, int* setflags,
                                   int* incrflags, int n, int* ccols, int* crelops, rs_atype_t** catypes,
                                   rs_aval_t** cavals, su_err_t** p_errh);
// Its phases: the checks (3 with state 6 when the row is accepted) and
// the engine write.
[[nodiscard]] int tb_relcur_updatecheck(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* newrow, int* setflags,
                                        int* incrflags, int n, int* ccols, int* crelops, rs_atype_t** catypes,
                                        rs_aval_t** cavals, su_err_t** p_errh);
[[nodiscard]] int tb_relcur_updatestep(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** p_errh);
// The delete of the current row.
[[nodiscard]] int tb_relcur_delete(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** p_errh);
// The update and delete of the row of tref, fetched earlier, in trans
// (none: the cursor's), allowed on a row and after the end of the set; the
// cursor's state is kept.  With truncate the new row is normalised in
// place (character and binary values cut to their columns).
[[nodiscard]] int tb_relcur_updatebytref(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, rs_tval_t* newrow,
                                         int* setflags, dbe_tref_t* tref, bool truncate, su_err_t** p_errh);
[[nodiscard]] int tb_relcur_deletebytref(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, dbe_tref_t* tref,
                                         su_err_t** p_errh);
// Drops a write that waits and that its caller gives up: its lock wait is
// given up, its copy and mask are freed and the cursor goes back to state
// 3 (a write by tuple reference to the state before it), so that the next
// write checks and writes its own row and the next lock asked for is its
// own.
void tb_relcur_writeabandon(rs_sysi_t* cd, tb_relcur_t* cur);

// ---- text ----------------------------------------------------------------------------------

// The access plan of EXPLAIN: "" without an estimate; kept by the cursor
// until the next call or the free.
const char* tb_relcur_plantext(rs_sysi_t* cd, tb_relcur_t* cur);
