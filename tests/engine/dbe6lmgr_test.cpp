// Tests of the lock manager: the mode tables, grants and refusals with
// their counters, conversions (the numeric rule that lets S cover IX),
// test-only requests, durations, and waits with a test wait callback:
// retry, wake on release, queue order and deadlines on a test clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dbe6lmgr.h"
#include "tav_testutil.h"
#include "types/rs0sysi.h"

namespace dbe6lmgr_test {

namespace {

constexpr ss_uint4_t REL = 17;

long test_clock = 1000;
long test_time() { return test_clock; }

// A connection whose wait and wake callbacks count their calls.
struct conn {
    rs_sysi_t* cd;
    int nwait = 0;
    int nwake = 0;
    explicit conn(bool callbacks) : cd(rs_sysi_init()) {
        if (callbacks) {
            rs_sysi_setcbuserdata(cd, this);
            rs_sysi_setcallbacka(cd, [](void* u) { static_cast<conn*>(u)->nwait++; });
            rs_sysi_setcallbackb(cd, [](void* u) {
                static_cast<conn*>(u)->nwake++;
                return 0;
            });
        }
    }
    ~conn() { rs_sysi_done(cd); }
};

class dbe6lmgr : public ::testing::Test {
protected:
    void SetUp() override {
        test_clock = 1000;
    }
    void TearDown() override {
        for (dbe_lockowner_t* o : owners_) {
            dbe_lmgr_unlockall(lm_, o);
            dbe_lmgr_doneowner(o);
        }
        dbe_lmgr_done(lm_);
        for (conn* c : conns_) delete c;
        conns_.clear();
    }
    // A connection that lives until the owners have let go.
    conn& newconn(bool callbacks) {
        conns_.push_back(new conn(callbacks));
        return *conns_.back();
    }
    void make(long nbuckets) {
        lm_ = dbe_lmgr_init(nbuckets, 2147483647L);
        dbe_lmgr_settimefn(lm_, test_time);
    }
    dbe_lockowner_t* owner(rs_sysi_t* cd = nullptr) {
        owners_.push_back(dbe_lmgr_initowner(cd));
        return owners_.back();
    }
    int lock(dbe_lockowner_t* o, ss_uint4_t name, int mode, long timeout = 0, bool testonly = false) {
        return dbe_lmgr_lock(lm_, o, REL, name, mode, timeout, testonly);
    }
    std::string print() {
        return tav_test::printed([this](std::FILE* fp) { dbe_lmgr_print(fp, lm_); });
    }
    dbe_lmgr_counts_t counts() {
        dbe_lmgr_counts_t c;
        dbe_lmgr_getcounts(lm_, &c);
        return c;
    }
    dbe_lmgr_t* lm_ = nullptr;
    std::vector<dbe_lockowner_t*> owners_;
    std::vector<conn*> conns_;
};

TEST(dbe6lmgr_tables, CompatibilityCombinationAndNames) {
    const char* names[] = {"LOCK_FREE", "LOCK_IS", "LOCK_IX", "LOCK_S", "LOCK_SIX", "LOCK_U", "LOCK_X"};
    for (int m = 0; m <= 6; m++) EXPECT_STREQ(dbe_lmgr_modename(m), names[m]);
    // Requested IS..X (rows) against granted FREE..X.
    const char* compat[] = {"1111100", "1110000", "1101000", "1100000", "1001000", "1000000"};
    for (int r = 1; r <= 6; r++) {
        for (int g = 0; g <= 6; g++) {
            EXPECT_EQ(dbe_lmgr_compatible(r, g), compat[r - 1][g] == '1') << r << " on " << g;
        }
    }
    // U and IS refuse each other both ways.
    EXPECT_FALSE(dbe_lmgr_compatible(LOCK_U, LOCK_IS));
    EXPECT_FALSE(dbe_lmgr_compatible(LOCK_IS, LOCK_U));
    const int I = LOCK_IS, IX = LOCK_IX, S = LOCK_S, SIX = LOCK_SIX, U = LOCK_U, X = LOCK_X;
    const int comb[5][6] = {
        {I, IX, S, SIX, U, X},        {IX, IX, SIX, SIX, X, X},     {S, SIX, S, SIX, U, X},
        {SIX, SIX, SIX, SIX, SIX, X}, {U, X, U, SIX, U, X},
    };
    for (int a = 1; a <= 5; a++) {
        for (int b = 1; b <= 6; b++) {
            EXPECT_EQ(dbe_lmgr_combine(a, b), comb[a - 1][b - 1]) << a << "+" << b;
            EXPECT_EQ(dbe_lmgr_combine(b, a), comb[a - 1][b - 1]) << b << "+" << a;
        }
    }
    for (int m = 0; m <= 6; m++) {
        EXPECT_EQ(dbe_lmgr_combine(LOCK_FREE, m), m);
        EXPECT_EQ(dbe_lmgr_combine(LOCK_X, m), LOCK_X);
    }
}

TEST_F(dbe6lmgr, TwoSharedThenExclusiveRefused) {
    for (long nb : {0L, 1L, 7L}) {  // 0 means 1000; one bucket chains every lock
        make(nb);
        dbe_lockowner_t* a = owner();
        dbe_lockowner_t* b = owner();
        dbe_lockowner_t* c = owner();
        EXPECT_EQ(lock(a, 42, LOCK_S), LOCK_OK);
        EXPECT_EQ(lock(b, 42, LOCK_S), LOCK_OK);
        EXPECT_EQ(lock(c, 42, LOCK_X), LOCK_TIMEOUT);
        EXPECT_EQ(print(), "  Lock ok 2, wait 1, retry wait 0, timeout 1\n  Active locks 2\n");
        // Other names, also in the same bucket, are free.
        EXPECT_EQ(lock(c, 42 + 7, LOCK_X), LOCK_OK);
        EXPECT_EQ(lock(c, 43, LOCK_X), LOCK_OK);
        EXPECT_EQ(counts().lc_active, 4);
        TearDown();
        owners_.clear();
        SetUp();
    }
    make(3);
}

TEST_F(dbe6lmgr, SharedHeldCoversIntentionExclusive) {
    make(10);
    dbe_lockowner_t* a = owner();
    dbe_lockowner_t* b = owner();
    EXPECT_EQ(lock(a, 5, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(a, 5, LOCK_IX), LOCK_OK);  // mode number 3 >= 2: kept as S
    // Still S, not SIX: another owner's S is granted.
    EXPECT_EQ(lock(b, 5, LOCK_S), LOCK_OK);
    EXPECT_EQ(counts().lc_ok, 3);
}

TEST_F(dbe6lmgr, ConversionsGrantedOrRefused) {
    make(10);
    dbe_lockowner_t* a = owner();
    dbe_lockowner_t* b = owner();
    dbe_lockowner_t* c = owner();
    // Alone on the lock: S converts to X.
    EXPECT_EQ(lock(a, 1, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(a, 1, LOCK_X), LOCK_OK);
    EXPECT_EQ(lock(b, 1, LOCK_S), LOCK_TIMEOUT);
    // IS and S combine into S; U on top of S.
    EXPECT_EQ(lock(a, 2, LOCK_IS), LOCK_OK);
    EXPECT_EQ(lock(b, 2, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(a, 2, LOCK_U), LOCK_OK);   // S+U compatible with b's S
    EXPECT_EQ(lock(c, 2, LOCK_IS), LOCK_TIMEOUT);  // U refuses IS
    // Shared with another owner: the conversion to X is refused and the old
    // S grant stays, with its transaction duration.
    EXPECT_EQ(lock(a, 3, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(b, 3, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(a, 3, LOCK_X), LOCK_TIMEOUT);
    long active = counts().lc_active;
    dbe_lmgr_unlock(lm_, a, REL, 3);  // a transaction lock survives one release
    EXPECT_EQ(counts().lc_active, active);
    dbe_lmgr_unlockall(lm_, b);
    EXPECT_EQ(lock(c, 3, LOCK_X), LOCK_TIMEOUT);  // a still holds S
    EXPECT_EQ(lock(c, 3, LOCK_S), LOCK_OK);
}

TEST_F(dbe6lmgr, TestOnlyRequestsChangeNothing) {
    make(10);
    dbe_lockowner_t* a = owner();
    dbe_lockowner_t* b = owner();
    EXPECT_EQ(lock(a, 9, LOCK_X, 0, true), LOCK_OK);  // no lock: would be granted
    EXPECT_EQ(counts().lc_active, 0);
    EXPECT_EQ(lock(a, 9, LOCK_S), LOCK_OK);
    dbe_lmgr_counts_t before = counts();
    EXPECT_EQ(lock(b, 9, LOCK_S, 0, true), LOCK_OK);
    EXPECT_EQ(lock(b, 9, LOCK_X, 0, true), LOCK_TIMEOUT);
    EXPECT_EQ(lock(a, 9, LOCK_S, 0, true), LOCK_OK);  // own request covers it
    EXPECT_EQ(lock(a, 9, LOCK_X, 0, true), LOCK_OK);  // own conversion would fit
    dbe_lmgr_counts_t after = counts();
    EXPECT_EQ(after.lc_active, before.lc_active);
    EXPECT_EQ(after.lc_ok, before.lc_ok);
    EXPECT_EQ(after.lc_wait, before.lc_wait);
    EXPECT_EQ(after.lc_timeout, before.lc_timeout);
    // The owner's hold count did not grow: one forced release frees it.
    dbe_lmgr_unlockforce(lm_, a, REL, 9);
    EXPECT_EQ(counts().lc_active, 0);
}

TEST_F(dbe6lmgr, Durations) {
    make(10);
    dbe_lockowner_t* a = owner();
    dbe_lockowner_t* b = owner();
    EXPECT_EQ(lock(a, 1, LOCK_X), LOCK_OK);  // duration 3
    dbe_lmgr_unlock(lm_, a, REL, 1);
    EXPECT_EQ(counts().lc_active, 1);
    EXPECT_EQ(lock(b, 1, LOCK_S), LOCK_TIMEOUT);
    // Short locks go with their last hold.
    ASSERT_EQ(dbe_lmgr_lockext(lm_, a, REL, 2, LOCK_X, 0, false, 1, nullptr), LOCK_OK);
    ASSERT_EQ(dbe_lmgr_lockext(lm_, a, REL, 2, LOCK_X, 0, false, 1, nullptr), LOCK_OK);
    dbe_lmgr_unlock(lm_, a, REL, 2);
    EXPECT_EQ(counts().lc_active, 2);
    dbe_lmgr_unlock(lm_, a, REL, 2);
    EXPECT_EQ(counts().lc_active, 1);
    // By duration: exactly 2, or 2 and below.
    ASSERT_EQ(dbe_lmgr_lockext(lm_, a, REL, 3, LOCK_S, 0, false, 1, nullptr), LOCK_OK);
    ASSERT_EQ(dbe_lmgr_lockext(lm_, a, REL, 4, LOCK_S, 0, false, 2, nullptr), LOCK_OK);
    dbe_lmgr_unlockbyduration(lm_, a, 2, false);
    EXPECT_EQ(counts().lc_active, 2);
    ASSERT_EQ(dbe_lmgr_lockext(lm_, a, REL, 4, LOCK_S, 0, false, 2, nullptr), LOCK_OK);
    dbe_lmgr_unlockbyduration(lm_, a, 2, true);
    EXPECT_EQ(counts().lc_active, 1);
    // A longer duration asked later sticks.
    ASSERT_EQ(dbe_lmgr_lockext(lm_, a, REL, 5, LOCK_S, 0, false, 1, nullptr), LOCK_OK);
    EXPECT_EQ(lock(a, 5, LOCK_S), LOCK_OK);
    dbe_lmgr_unlock(lm_, a, REL, 5);
    dbe_lmgr_unlock(lm_, a, REL, 5);
    EXPECT_EQ(counts().lc_active, 2);
    dbe_lmgr_unlockall(lm_, a);
    EXPECT_EQ(print(), "  Lock ok 8, wait 1, retry wait 0, timeout 1\n  Active locks 0\n");
    EXPECT_EQ(lock(b, 1, LOCK_S), LOCK_OK);
}

TEST_F(dbe6lmgr, WaitRetryWakeAndDeadline) {
    make(10);
    conn& ca = newconn(false);
    conn& cb = newconn(true);
    conn& cc = newconn(true);
    dbe_lockowner_t* a = owner(ca.cd);
    dbe_lockowner_t* b = owner(cb.cd);
    dbe_lockowner_t* c = owner(cc.cd);
    EXPECT_EQ(lock(a, 7, LOCK_X), LOCK_OK);
    EXPECT_EQ(lock(b, 7, LOCK_S, 0), LOCK_TIMEOUT);  // no timeout: refused at once
    EXPECT_EQ(lock(b, 7, LOCK_S, 10), LOCK_WAIT);
    EXPECT_EQ(cb.nwait, 1);
    test_clock += 9;
    EXPECT_EQ(lock(b, 999, LOCK_X, 10), LOCK_WAIT);  // a retry: arguments ignored
    EXPECT_EQ(cb.nwait, 2);
    EXPECT_EQ(counts().lc_retry, 1);
    dbe_lmgr_unlockall(lm_, a);  // b is granted and woken
    EXPECT_EQ(cb.nwake, 1);
    EXPECT_EQ(lock(b, 7, LOCK_S, 10), LOCK_OK);
    // c waits for X behind b's S and reaches its deadline: its request goes.
    EXPECT_EQ(lock(c, 7, LOCK_X, 5), LOCK_WAIT);
    EXPECT_EQ(counts().lc_active, 2);
    test_clock += 5;
    EXPECT_EQ(lock(c, 7, LOCK_X, 5), LOCK_TIMEOUT);
    EXPECT_EQ(counts().lc_active, 1);
    EXPECT_EQ(cc.nwake, 0);
    EXPECT_EQ(print(), "  Lock ok 2, wait 3, retry wait 1, timeout 2\n  Active locks 1\n");
    // c no longer waits: a new request is a request again.
    EXPECT_EQ(lock(c, 8, LOCK_X), LOCK_OK);
}

TEST_F(dbe6lmgr, QueuedRequestKeepsLaterOnesBehind) {
    make(10);
    conn& cb = newconn(true);
    dbe_lockowner_t* a = owner();
    dbe_lockowner_t* b = owner(cb.cd);
    dbe_lockowner_t* c = owner();
    EXPECT_EQ(lock(a, 3, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(b, 3, LOCK_X, 30), LOCK_WAIT);
    // S fits the granted S, but X is queued first.
    EXPECT_EQ(lock(c, 3, LOCK_S), LOCK_TIMEOUT);
    dbe_lmgr_unlockall(lm_, a);
    EXPECT_EQ(cb.nwake, 1);
    EXPECT_EQ(lock(b, 3, LOCK_X, 30), LOCK_OK);
    EXPECT_EQ(lock(c, 3, LOCK_S), LOCK_TIMEOUT);
}

TEST_F(dbe6lmgr, ConversionWaitsThenConvertsOrTimesOut) {
    make(10);
    conn& ca = newconn(true);
    dbe_lockowner_t* a = owner(ca.cd);
    dbe_lockowner_t* b = owner();
    dbe_lockowner_t* c = owner();
    EXPECT_EQ(lock(a, 4, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(b, 4, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(a, 4, LOCK_X, 20), LOCK_WAIT);
    dbe_lmgr_unlockall(lm_, b);
    EXPECT_EQ(ca.nwake, 1);
    EXPECT_EQ(lock(a, 4, LOCK_X, 20), LOCK_OK);
    EXPECT_EQ(lock(c, 4, LOCK_S), LOCK_TIMEOUT);  // a holds X now
    dbe_lmgr_unlockall(lm_, a);

    // At the deadline the conversion falls back to the old S grant.
    EXPECT_EQ(lock(a, 5, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(b, 5, LOCK_S), LOCK_OK);
    EXPECT_EQ(lock(a, 5, LOCK_X, 20), LOCK_WAIT);
    test_clock += 25;
    EXPECT_EQ(lock(a, 5, LOCK_X, 20), LOCK_TIMEOUT);
    EXPECT_EQ(lock(c, 5, LOCK_S), LOCK_OK);       // a is back to S
    EXPECT_EQ(lock(c, 6, LOCK_X), LOCK_OK);
    dbe_lmgr_unlock(lm_, a, REL, 5);              // still a transaction lock
    dbe_lmgr_unlockall(lm_, c);
    dbe_lmgr_unlockall(lm_, b);
    EXPECT_EQ(counts().lc_active, 1);
}

TEST_F(dbe6lmgr, RetryWithoutWaitCallbackIsAnInternalError) {
    make(10);
    conn& cb = newconn(true);
    dbe_lockowner_t* a = owner();
    dbe_lockowner_t* b = owner(cb.cd);
    EXPECT_EQ(lock(a, 1, LOCK_X), LOCK_OK);
    EXPECT_EQ(lock(b, 1, LOCK_X, 5), LOCK_WAIT);
    char tmpl[] = "/tmp/tav_lmgr_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::abort();
            dup2(2, 1);
            rs_sysi_setcallbacka(cb.cd, nullptr);
            (void)lock(b, 1, LOCK_X, 5);
        },
        ::testing::ExitedWithCode(3), "file dbe6lmgr\\.cpp");
    std::filesystem::remove_all(dir);
}

}  // namespace

// A wait given up: the owner's next request is its own (answered at once,
// not as the retry of the one given up); a new request disappears, a
// conversion keeps its old grant, and a request queued behind either is
// granted.
TEST_F(dbe6lmgr, AWaitGivenUpLeavesTheNextRequestItsOwn) {
    struct tcase {
        const char* name;
        bool converting;      // the waiter holds S on the lock and asks for X
    };
    const tcase cases[] = {{"a new request", false}, {"a conversion", true}};
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        make(0);
        conn& wc = newconn(true);
        conn& qc = newconn(true);
        dbe_lockowner_t* holder = owner();
        dbe_lockowner_t* waiter = owner(wc.cd);
        dbe_lockowner_t* queued = owner(qc.cd);
        if (t.converting) {
            EXPECT_EQ(lock(waiter, 1, LOCK_S), LOCK_OK);
        }
        EXPECT_EQ(lock(holder, 1, LOCK_S), LOCK_OK);
        EXPECT_EQ(lock(waiter, 1, LOCK_X, 30), LOCK_WAIT);
        // Queued behind the waiter: S does not pass a waiting request.
        EXPECT_EQ(lock(queued, 1, LOCK_S, 30), LOCK_WAIT);
        dbe_lmgr_cancelwait(lm_, waiter);
        dbe_lmgr_cancelwait(lm_, waiter);  // waits on nothing now
        EXPECT_EQ(lock(waiter, 2, LOCK_X, 30), LOCK_OK);
        EXPECT_EQ(lock(queued, 0, 0), LOCK_OK) << "the queued request's retry";
        // With the others gone, the waiter still holds S on lock 1 after a
        // conversion and nothing after a new request.
        dbe_lmgr_unlockforce(lm_, holder, REL, 1);
        dbe_lmgr_unlockforce(lm_, queued, REL, 1);
        EXPECT_EQ(lock(owner(), 1, LOCK_X, 0, true), t.converting ? LOCK_TIMEOUT : LOCK_OK);
        for (dbe_lockowner_t* o : owners_) {
            dbe_lmgr_unlockall(lm_, o);
            dbe_lmgr_doneowner(o);
        }
        owners_.clear();
        dbe_lmgr_done(lm_);
        lm_ = nullptr;
    }
    make(0);
}

}  // namespace dbe6lmgr_test
