// dbe6lmgr: the lock manager (dbe_lmgr_t).  Named locks {relation id, name}
// are granted to lock owners (dbe_lockowner_t, one per transaction) in the
// modes IS, IX, S, SIX, U and X, with conversions, hold counts and
// durations.  Requests never block the thread: a conflict is refused at
// once unless the owner's connection has a wait callback installed
// (rs_sysi_setcallbacka); then the request is queued, the callback called,
// and the caller is answered "wait" and asks again later with the same
// owner.  A queued request granted by a release calls the connection's
// wake callback (rs_sysi_setcallbackb).
//
// Invariants: a lock exists while it has a request; its group mode is the
// combination of its granted requests at the front of its request list (a
// converting request counts in its old mode); a request with a duration
// above 2 (a transaction lock) survives dbe_lmgr_unlock and goes only with
// dbe_lmgr_unlockall or dbe_lmgr_unlockforce.
//
// An owner that holds a lock in a mode with a number at least the asked
// one is granted at once without a change: so S held covers a request for
// IX (which a lock lattice would turn into SIX).  IS, IX and SIX are never
// asked for in this program; the rule is kept as it stands.
#pragma once

#include <cstdio>

#include "services/ssc.h"

struct rs_sysi_t;

enum dbe_lock_mode_t {
    LOCK_FREE = 0,
    LOCK_IS = 1,
    LOCK_IX = 2,
    LOCK_S = 3,
    LOCK_SIX = 4,
    LOCK_U = 5,
    LOCK_X = 6
};

// Results of a lock request.
enum dbe_lock_reply_t {
    LOCK_OK = 0,       // granted (test-only: would be granted)
    LOCK_TIMEOUT = 1,  // refused, or the wait reached its deadline
    LOCK_DEADLOCK = 2, // never answered here; callers treat it as refused
    LOCK_WAIT = 3      // queued: ask again later with the same owner
};

// The duration of a transaction lock, the one dbe_lmgr_lock asks for.
constexpr int DBE_LOCK_TRXDURATION = 3;

struct dbe_lmgr_t;
struct dbe_lockreq_t;
struct dbe_lockowner_t;

// nbuckets 0 or less means 1000.
dbe_lmgr_t* dbe_lmgr_init(long nbuckets, long escalatelimit);
// Frees the buckets and the manager; every owner must have let go before.
void dbe_lmgr_done(dbe_lmgr_t* lm);

// An owner for the connection cd (may be null: such an owner never waits).
dbe_lockowner_t* dbe_lmgr_initowner(rs_sysi_t* cd);
// Frees the owner record; it must hold no request (dbe_lmgr_unlockall).
void dbe_lmgr_doneowner(dbe_lockowner_t* owner);

// A request for mode on {relid, name}, duration 3: see dbe_lmgr_lockext.
int dbe_lmgr_lock(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name, int mode,
                  long timeout, bool testonly);
// 0 granted, 1 refused or timed out, 3 wait (timeout in seconds; a wait is
// possible only with a nonzero timeout and a wait callback).  When the
// owner waits on a request, the call is its retry and the other arguments
// are not looked at.  A test-only request changes nothing: 0 when it would
// be granted at once, else 1.  *p_req (when given) gets the request.
int dbe_lmgr_lockext(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name,
                     int mode, long timeout, bool testonly, int duration, dbe_lockreq_t** p_req);
// Releases one hold of the owner's request on {relid, name} (nothing when
// it has none).
void dbe_lmgr_unlock(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name);
// Releases the owner's request on {relid, name} completely.
void dbe_lmgr_unlockforce(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name);
// Releases completely every request of the owner of duration d (or, with
// smaller, of a duration below d too).
void dbe_lmgr_unlockbyduration(dbe_lmgr_t* lm, dbe_lockowner_t* owner, int d, bool smaller);
// At transaction end: every lock of the owner; it then waits on nothing.
void dbe_lmgr_unlockall(dbe_lmgr_t* lm, dbe_lockowner_t* owner);

const char* dbe_lmgr_modename(int mode);
// The compatibility of a requested mode with a granted (combined) one, and
// the combination of two modes.
bool dbe_lmgr_compatible(int requested, int granted);
int dbe_lmgr_combine(int a, int b);

// "  Lock ok %ld, wait %ld, retry wait %ld, timeout %ld\n" and
// "  Active locks %ld\n".
void dbe_lmgr_print(std::FILE* fp, dbe_lmgr_t* lm);

// Counters, for callers that report them.
struct dbe_lmgr_counts_t {
    long lc_active;  // lock requests in existence
    long lc_ok;
    long lc_wait;
    long lc_retry;
    long lc_timeout;
};
void dbe_lmgr_getcounts(const dbe_lmgr_t* lm, dbe_lmgr_counts_t* out);

// Test seam: the clock of the manager's wait deadlines (seconds).  Null
// restores the system clock.
typedef long dbe_lmgr_timefn_t();
void dbe_lmgr_settimefn(dbe_lmgr_t* lm, dbe_lmgr_timefn_t* fn);

// ---- giving up a wait ----------------------------------------------------------------------

// The owner gives up the request it waits on (nothing when it waits on
// none): a new request disappears and a conversion goes back to its old
// grant, as at a timeout, so that the owner's next request is its own and
// not taken as the retry of the one given up.  A request granted since the
// last retry stays granted.
void dbe_lmgr_cancelwait(dbe_lmgr_t* lm, dbe_lockowner_t* owner);

