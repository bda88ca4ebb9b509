// dbe6lmgr: the lock manager.  Contract in dbe6lmgr.h.
//
// A lock heads its request list in its bucket chain; the granted requests
// (and converting ones, granted in their old mode) come first, requests
// waiting for a first grant after them.  An owner links its own requests,
// newest first, so that its release at transaction end does not search the
// buckets.
#include "engine/dbe6lmgr.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/sstime.h"
#include "types/rs0sysi.h"

namespace {

constexpr ss_uint4_t LMGR_CHK = 0xf000f000u;
constexpr long LMGR_DEFAULTBUCKETS = 1000;

enum {
    RQ_GRANTED = 0,
    RQ_CONVERTING = 1,  // granted in rq_mode, waiting for rq_reqmode
    RQ_WAITING = 2      // waiting for a first grant
};

}  // namespace

struct dbe_lock_t;

struct dbe_lockreq_t {
    dbe_lockreq_t* rq_next;  // next request of the same lock
    dbe_lock_t* rq_lock;
    int rq_status;
    int rq_mode;             // the granted mode
    int rq_reqmode;          // while converting
    long rq_nhold;
    int rq_duration;         // the largest asked for
    int rq_olddur;           // while converting: the duration before the request
    dbe_lockowner_t* rq_owner;
    dbe_lockreq_t* rq_oprev; // the owner's requests
    dbe_lockreq_t* rq_onext;
    long rq_deadline;        // seconds; 0 when not waiting
};

struct dbe_lock_t {
    dbe_lock_t* lk_next;     // next lock in the bucket
    ss_uint4_t lk_relid;
    ss_uint4_t lk_name;
    dbe_lockreq_t* lk_reqs;
    int lk_groupmode;
    bool lk_wait;            // a request is queued
};

struct dbe_lockowner_t {
    rs_sysi_t* lo_cd;
    dbe_lockreq_t* lo_reqs;     // newest first
    dbe_lockreq_t* lo_waiting;  // the request waited on, or null
};

struct dbe_lmgr_t {
    dbe_lock_t** lm_buckets;
    ss_uint4_t lm_nbuckets;
    ss_uint4_t lm_chk;
    long lm_nactive;
    long lm_nok;
    long lm_nwait;
    long lm_nretry;
    long lm_ntimeout;
    long lm_escalatelimit;
    dbe_lmgr_timefn_t* lm_timefn;  // the clock of wait deadlines (null: the system clock)
};

namespace {

long lmgr_time(const dbe_lmgr_t* lm) {
    return lm->lm_timefn != nullptr ? lm->lm_timefn() : static_cast<long>(SsTime(nullptr));
}

constexpr const char* MODENAMES[] = {"LOCK_FREE", "LOCK_IS", "LOCK_IX", "LOCK_S",
                                     "LOCK_SIX",  "LOCK_U",  "LOCK_X"};

// Requested (row) against granted (column), FREE to X.
constexpr bool COMPAT[7][7] = {
    {1, 1, 1, 1, 1, 1, 1},  // FREE
    {1, 1, 1, 1, 1, 0, 0},  // IS
    {1, 1, 1, 0, 0, 0, 0},  // IX
    {1, 1, 0, 1, 0, 0, 0},  // S
    {1, 1, 0, 0, 0, 0, 0},  // SIX
    {1, 0, 0, 1, 0, 0, 0},  // U
    {1, 0, 0, 0, 0, 0, 0},  // X
};

constexpr int COMBINE[7][7] = {
    {LOCK_FREE, LOCK_IS, LOCK_IX, LOCK_S, LOCK_SIX, LOCK_U, LOCK_X},
    {LOCK_IS, LOCK_IS, LOCK_IX, LOCK_S, LOCK_SIX, LOCK_U, LOCK_X},
    {LOCK_IX, LOCK_IX, LOCK_IX, LOCK_SIX, LOCK_SIX, LOCK_X, LOCK_X},
    {LOCK_S, LOCK_S, LOCK_SIX, LOCK_S, LOCK_SIX, LOCK_U, LOCK_X},
    {LOCK_SIX, LOCK_SIX, LOCK_SIX, LOCK_SIX, LOCK_SIX, LOCK_SIX, LOCK_X},
    {LOCK_U, LOCK_U, LOCK_X, LOCK_U, LOCK_SIX, LOCK_U, LOCK_X},
    {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},
};

bool valid_mode(int m) { return m >= LOCK_FREE && m <= LOCK_X; }

bool has_waitcallback(const dbe_lockowner_t* o) {
    return o->lo_cd != nullptr && o->lo_cd->si_callbacka != nullptr && o->lo_cd->si_cbuserdata != nullptr;
}

dbe_lock_t** bucket_of(dbe_lmgr_t* lm, ss_uint4_t name) { return &lm->lm_buckets[name % lm->lm_nbuckets]; }

dbe_lock_t* find_lock(dbe_lmgr_t* lm, ss_uint4_t relid, ss_uint4_t name) {
    for (dbe_lock_t* l = *bucket_of(lm, name); l != nullptr; l = l->lk_next) {
        if (l->lk_relid == relid && l->lk_name == name) {
            return l;
        }
    }
    return nullptr;
}

dbe_lockreq_t* find_req(const dbe_lock_t* l, const dbe_lockowner_t* o) {
    for (dbe_lockreq_t* r = l->lk_reqs; r != nullptr; r = r->rq_next) {
        if (r->rq_owner == o) {
            return r;
        }
    }
    return nullptr;
}

// The combined mode of the requests other than skip, from the front of the
// list up to the first one waiting for a first grant.
int granted_mode(const dbe_lock_t* l, const dbe_lockreq_t* skip) {
    int m = LOCK_FREE;
    for (const dbe_lockreq_t* r = l->lk_reqs; r != nullptr && r->rq_status != RQ_WAITING; r = r->rq_next) {
        if (r != skip) {
            m = COMBINE[m][r->rq_mode];
        }
    }
    return m;
}

// A new request of owner o appended to lock l.
dbe_lockreq_t* append_req(dbe_lmgr_t* lm, dbe_lock_t* l, dbe_lockowner_t* o, int mode, int status,
                          int duration) {
    dbe_lockreq_t* r = static_cast<dbe_lockreq_t*>(SsMemAlloc(sizeof(dbe_lockreq_t)));
    r->rq_next = nullptr;
    r->rq_lock = l;
    r->rq_status = status;
    r->rq_mode = mode;
    r->rq_reqmode = mode;
    r->rq_nhold = 1;
    r->rq_duration = duration;
    r->rq_olddur = duration;
    r->rq_owner = o;
    r->rq_oprev = nullptr;
    r->rq_onext = o->lo_reqs;
    r->rq_deadline = 0;
    if (o->lo_reqs != nullptr) {
        o->lo_reqs->rq_oprev = r;
    }
    o->lo_reqs = r;
    dbe_lockreq_t** pp = &l->lk_reqs;
    while (*pp != nullptr) {
        pp = &(*pp)->rq_next;
    }
    *pp = r;
    lm->lm_nactive++;
    return r;
}

void free_req(dbe_lmgr_t* lm, dbe_lockreq_t* r) {
    dbe_lockowner_t* o = r->rq_owner;
    if (r->rq_oprev != nullptr) {
        r->rq_oprev->rq_onext = r->rq_onext;
    } else {
        o->lo_reqs = r->rq_onext;
    }
    if (r->rq_onext != nullptr) {
        r->rq_onext->rq_oprev = r->rq_oprev;
    }
    if (o->lo_waiting == r) {
        o->lo_waiting = nullptr;
    }
    SsMemFree(r);
    lm->lm_nactive--;
}

// After a release: grants the queued requests that fit, in list order; the
// first that does not fit keeps the lock waiting.
void wake_queued(dbe_lock_t* l) {
    l->lk_wait = false;
    l->lk_groupmode = granted_mode(l, nullptr);
    for (dbe_lockreq_t* r = l->lk_reqs; r != nullptr; r = r->rq_next) {
        if (r->rq_status == RQ_GRANTED) {
            continue;
        }
        if (r->rq_status == RQ_WAITING) {
            if (!COMPAT[r->rq_mode][l->lk_groupmode]) {
                l->lk_wait = true;
                return;
            }
        } else {
            int newmode = COMBINE[r->rq_reqmode][r->rq_mode];
            if (!COMPAT[newmode][granted_mode(l, r)]) {
                l->lk_wait = true;
                return;
            }
            r->rq_mode = newmode;
        }
        r->rq_status = RQ_GRANTED;
        r->rq_deadline = 0;
        l->lk_groupmode = COMBINE[l->lk_groupmode][r->rq_mode];
        (void)rs_sysi_callcallbackb(r->rq_owner->lo_cd);
    }
}

// Releases one hold of r (completely when force).
void release(dbe_lmgr_t* lm, dbe_lockreq_t* r, bool force) {
    if (!force && (r->rq_duration > 2 || r->rq_nhold > 1)) {
        if (r->rq_nhold > 0) {
            r->rq_nhold--;
        }
        return;
    }
    dbe_lock_t* l = r->rq_lock;
    if (l->lk_reqs == r && r->rq_next == nullptr) {
        for (dbe_lock_t** pp = bucket_of(lm, l->lk_name); *pp != nullptr; pp = &(*pp)->lk_next) {
            if (*pp == l) {
                *pp = l->lk_next;
                break;
            }
        }
        free_req(lm, r);
        SsMemFree(l);
        return;
    }
    for (dbe_lockreq_t** pp = &l->lk_reqs; *pp != nullptr; pp = &(*pp)->rq_next) {
        if (*pp == r) {
            *pp = r->rq_next;
            break;
        }
    }
    free_req(lm, r);
    wake_queued(l);
}

// A refused request: a new one disappears; a conversion goes back to its
// old grant, drops the hold this request added and keeps the duration it
// had, so that a transaction lock is not turned into a short one.
void refuse(dbe_lmgr_t* lm, dbe_lockreq_t* r) {
    r->rq_deadline = 0;
    r->rq_owner->lo_waiting = nullptr;
    if (r->rq_status == RQ_CONVERTING) {
        r->rq_status = RQ_GRANTED;
        r->rq_reqmode = r->rq_mode;
        r->rq_duration = r->rq_olddur;
        if (r->rq_nhold > 0) {
            r->rq_nhold--;
        }
        return;
    }
    r->rq_duration = 0;
    release(lm, r, false);
}

// Step 5: the request r (status given) conflicts.
int conflict(dbe_lmgr_t* lm, dbe_lockreq_t* r, int status, long timeout) {
    lm->lm_nwait++;
    dbe_lockowner_t* o = r->rq_owner;
    if (timeout != 0 && has_waitcallback(o)) {
        r->rq_lock->lk_wait = true;
        r->rq_status = status;
        o->lo_waiting = r;
        r->rq_deadline = lmgr_time(lm) + timeout;
        rs_sysi_callcallbacka(o->lo_cd);
        return LOCK_WAIT;
    }
    lm->lm_ntimeout++;
    r->rq_status = status;
    refuse(lm, r);
    return LOCK_TIMEOUT;
}

// The end of a wait that is not granted: the request is refused.
void dropwait(dbe_lmgr_t* lm, dbe_lockreq_t* w) {
    dbe_lock_t* l = w->rq_lock;
    bool converting = w->rq_status == RQ_CONVERTING;
    refuse(lm, w);
    if (converting) {
        // Requests queued behind the conversion may fit now.
        wake_queued(l);
    }
}

// Step 1: the owner asks again for the request it waits on.
int retry(dbe_lmgr_t* lm, dbe_lockowner_t* o) {
    dbe_lockreq_t* w = o->lo_waiting;
    if (w->rq_status == RQ_GRANTED) {
        o->lo_waiting = nullptr;
        lm->lm_nok++;
        return LOCK_OK;
    }
    ss_assert(has_waitcallback(o));
    if (lmgr_time(lm) < w->rq_deadline) {
        rs_sysi_callcallbacka(o->lo_cd);
        lm->lm_nretry++;
        return LOCK_WAIT;
    }
    lm->lm_ntimeout++;
    dropwait(lm, w);
    return LOCK_TIMEOUT;
}

}  // namespace

dbe_lmgr_t* dbe_lmgr_init(long nbuckets, long escalatelimit) {
    if (nbuckets <= 0) {
        nbuckets = LMGR_DEFAULTBUCKETS;
    }
    dbe_lmgr_t* lm = static_cast<dbe_lmgr_t*>(SsMemCalloc(1, sizeof(dbe_lmgr_t)));
    lm->lm_nbuckets = static_cast<ss_uint4_t>(nbuckets);
    lm->lm_buckets = static_cast<dbe_lock_t**>(SsMemCalloc(lm->lm_nbuckets, sizeof(dbe_lock_t*)));
    lm->lm_chk = LMGR_CHK;
    lm->lm_escalatelimit = escalatelimit;
    return lm;
}

void dbe_lmgr_done(dbe_lmgr_t* lm) {
    ss_assert(lm->lm_chk == LMGR_CHK);
    ss_rc_assert(lm->lm_nactive == 0, static_cast<int>(lm->lm_nactive));
    SsMemFree(lm->lm_buckets);
    lm->lm_chk = SS_CHK_FREED;
    SsMemFree(lm);
}

dbe_lockowner_t* dbe_lmgr_initowner(rs_sysi_t* cd) {
    dbe_lockowner_t* o = static_cast<dbe_lockowner_t*>(SsMemAlloc(sizeof(dbe_lockowner_t)));
    o->lo_cd = cd;
    o->lo_reqs = nullptr;
    o->lo_waiting = nullptr;
    return o;
}

void dbe_lmgr_doneowner(dbe_lockowner_t* owner) {
    ss_assert(owner->lo_reqs == nullptr);
    SsMemFree(owner);
}

int dbe_lmgr_lock(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name, int mode,
                  long timeout, bool testonly) {
    return dbe_lmgr_lockext(lm, owner, relid, name, mode, timeout, testonly, DBE_LOCK_TRXDURATION, nullptr);
}

int dbe_lmgr_lockext(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name,
                     int mode, long timeout, bool testonly, int duration, dbe_lockreq_t** p_req) {
    ss_dassert(lm->lm_chk == LMGR_CHK);
    if (owner->lo_waiting != nullptr) {
        if (p_req != nullptr) {
            *p_req = owner->lo_waiting;
        }
        return retry(lm, owner);
    }
    ss_rc_assert(valid_mode(mode) && mode != LOCK_FREE, mode);
    dbe_lock_t* l = find_lock(lm, relid, name);
    if (l == nullptr) {
        if (testonly) {
            return LOCK_OK;
        }
        l = static_cast<dbe_lock_t*>(SsMemAlloc(sizeof(dbe_lock_t)));
        l->lk_relid = relid;
        l->lk_name = name;
        l->lk_reqs = nullptr;
        l->lk_groupmode = mode;
        l->lk_wait = false;
        dbe_lock_t** b = bucket_of(lm, name);
        l->lk_next = *b;
        *b = l;
        dbe_lockreq_t* r = append_req(lm, l, owner, mode, RQ_GRANTED, duration);
        if (p_req != nullptr) {
            *p_req = r;
        }
        lm->lm_nok++;
        return LOCK_OK;
    }
    dbe_lockreq_t* r = find_req(l, owner);
    if (r != nullptr) {
        if (p_req != nullptr) {
            *p_req = r;
        }
        // The numeric rule: a mode number at least the asked one covers it
        // (S covers IX).
        if (r->rq_mode >= mode) {
            if (!testonly) {
                r->rq_duration = r->rq_duration > duration ? r->rq_duration : duration;
                r->rq_nhold++;
                lm->lm_nok++;
            }
            return LOCK_OK;
        }
        int newmode = COMBINE[r->rq_mode][mode];
        bool fits = COMPAT[newmode][granted_mode(l, r)];
        if (testonly) {
            return fits ? LOCK_OK : LOCK_TIMEOUT;
        }
        r->rq_olddur = r->rq_duration;
        r->rq_duration = r->rq_duration > duration ? r->rq_duration : duration;
        r->rq_nhold++;
        if (fits) {
            r->rq_mode = newmode;
            l->lk_groupmode = COMBINE[l->lk_groupmode][newmode];
            lm->lm_nok++;
            return LOCK_OK;
        }
        r->rq_reqmode = mode;
        return conflict(lm, r, RQ_CONVERTING, timeout);
    }
    bool fits = !l->lk_wait && COMPAT[mode][l->lk_groupmode];
    if (testonly) {
        return fits ? LOCK_OK : LOCK_TIMEOUT;
    }
    if (fits) {
        r = append_req(lm, l, owner, mode, RQ_GRANTED, duration);
        l->lk_groupmode = COMBINE[l->lk_groupmode][mode];
        lm->lm_nok++;
        if (p_req != nullptr) {
            *p_req = r;
        }
        return LOCK_OK;
    }
    r = append_req(lm, l, owner, mode, RQ_WAITING, duration);
    int rc = conflict(lm, r, RQ_WAITING, timeout);
    if (p_req != nullptr) {
        *p_req = rc == LOCK_WAIT ? r : nullptr;
    }
    return rc;
}

void dbe_lmgr_unlock(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name) {
    dbe_lock_t* l = find_lock(lm, relid, name);
    dbe_lockreq_t* r = l != nullptr ? find_req(l, owner) : nullptr;
    if (r != nullptr) {
        release(lm, r, false);
    }
}

void dbe_lmgr_unlockforce(dbe_lmgr_t* lm, dbe_lockowner_t* owner, ss_uint4_t relid, ss_uint4_t name) {
    dbe_lock_t* l = find_lock(lm, relid, name);
    dbe_lockreq_t* r = l != nullptr ? find_req(l, owner) : nullptr;
    if (r != nullptr) {
        release(lm, r, true);
    }
}

void dbe_lmgr_unlockbyduration(dbe_lmgr_t* lm, dbe_lockowner_t* owner, int d, bool smaller) {
    for (dbe_lockreq_t* r = owner->lo_reqs; r != nullptr;) {
        dbe_lockreq_t* next = r->rq_onext;
        if (r->rq_duration == d || (smaller && r->rq_duration < d)) {
            release(lm, r, true);
        }
        r = next;
    }
}

void dbe_lmgr_unlockall(dbe_lmgr_t* lm, dbe_lockowner_t* owner) {
    dbe_lmgr_unlockbyduration(lm, owner, DBE_LOCK_TRXDURATION, true);
    owner->lo_waiting = nullptr;
}

const char* dbe_lmgr_modename(int mode) {
    ss_rc_assert(valid_mode(mode), mode);
    return MODENAMES[mode];
}

bool dbe_lmgr_compatible(int requested, int granted) {
    ss_rc_assert(valid_mode(requested) && valid_mode(granted), requested);
    return COMPAT[requested][granted];
}

int dbe_lmgr_combine(int a, int b) {
    ss_rc_assert(valid_mode(a) && valid_mode(b), a);
    return COMBINE[a][b];
}

void dbe_lmgr_print(std::FILE* fp, dbe_lmgr_t* lm) {
    SsFPrintf(fp, "  Lock ok %ld, wait %ld, retry wait %ld, timeout %ld\n", lm->lm_nok, lm->lm_nwait,
              lm->lm_nretry, lm->lm_ntimeout);
    SsFPrintf(fp, "  Active locks %ld\n", lm->lm_nactive);
}

void dbe_lmgr_getcounts(const dbe_lmgr_t* lm, dbe_lmgr_counts_t* out) {
    out->lc_active = lm->lm_nactive;
    out->lc_ok = lm->lm_nok;
    out->lc_wait = lm->lm_nwait;
    out->lc_retry = lm->lm_nretry;
    out->lc_timeout = lm->lm_ntimeout;
}

void dbe_lmgr_settimefn(dbe_lmgr_t* lm, dbe_lmgr_timefn_t* fn) { lm->lm_timefn = fn; }

// ---- giving up a wait ----------------------------------------------------------------------

void dbe_lmgr_cancelwait(dbe_lmgr_t* lm, dbe_lockowner_t* owner) {
    ss_dassert(lm->lm_chk == LMGR_CHK);
    dbe_lockreq_t* w = owner->lo_waiting;
    if (w == nullptr) {
        return;
    }
    if (w->rq_status == RQ_GRANTED) {
        // Granted by a release since the last retry: held like any grant.
        owner->lo_waiting = nullptr;
        return;
    }
    dropwait(lm, w);
}
