// Tests of ssthread: the seconds-clock sleep, the one-thread constants and
// the user-name and password checks.
#include "services/ssthread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "services/sstime.h"
#include "ssdebug_scratch.h"

namespace ssthread_test {

namespace {

// Uses processor time, which hardly advances while the process sleeps. Comparing it across a wait
// therefore exposes a busy loop.
double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Delays under 1000, including zero and a negative one, must not wait; the three calls share one
// limit of 0.1 seconds.
TEST(ssthread, sleep_below_a_second_returns_at_once) {
    auto t0 = std::chrono::steady_clock::now();
    SsThrSleep(500);
    SsThrSleep(0);
    SsThrSleep(-5);
    auto dt = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(std::chrono::duration<double>(dt).count(), 0.1);
}

TEST(ssthread, sleep_waits_for_the_seconds_clock_without_spinning) {
    SsTimeT start = SsTime(nullptr);
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    SsThrSleep(2000);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The clock counts whole seconds, so a difference of 2 can pass in little over one real second
    // when the start falls late in its second. That is why wall has only an upper limit.
    EXPECT_GE(SsTime(nullptr) - start, 2);
    EXPECT_LT(wall, 3.0);
    EXPECT_LT(cpu_seconds() - cpu0, 0.1);
}

// The background flag is expected to be 1 here, while the next test leaves it at 0, so this test
// has to run first.
TEST(ssthread, one_thread_constants) {
    EXPECT_EQ(SsThrGetId(), 1);
    EXPECT_EQ(SsHookMinus1(), -1);
    EXPECT_EQ(SsHookMinus1b(), -1);
    SsThrSwitch();
    SsMesWait(nullptr);
    SsProgressHook();
    EXPECT_EQ(SsBgIsBackground(), 1);
}

TEST(ssthread, background_start_in_the_foreground) {
    // Static storage lets the lambdas below change the counter without a capture.
    static int calls;
    calls = 0;
    auto init = [](void*) { calls += 1; return 1; };
    auto body = [](void*) { calls += 10; return 0; };
    auto done = [](void*) { calls += 100; return 7; };
    int mode = 1;
    EXPECT_EQ(SsBgStart("prog", init, body, done, nullptr, &mode), 7);
    // Init adds 1, body 10 and done 100, so 111 means that each ran exactly once. The 7 returned
    // above is the result of done.
    EXPECT_EQ(calls, 111);
    EXPECT_EQ(SsBgIsBackground(), 0);
    mode = 2;  // keeps the previous (foreground) choice
    EXPECT_EQ(SsBgStart("prog", init, body, done, nullptr, &mode), 7);
    EXPECT_EQ(mode, 1);
    // An init that returns 0 makes the run return 0 instead of the 7 from done.
    auto noinit = [](void*) { return 0; };
    EXPECT_EQ(SsBgRun(noinit, body, done, nullptr), 0);
}

using ssthread_death = ssdebug_scratch;

TEST_F(ssthread_death, thread_create_failure_is_an_internal_error) {
    // A death test matches only the child's stderr, so stdout is redirected there. The flush comes
    // first so that text already buffered goes to the old stdout and not into the matched output.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);  // the report goes to the console
            SsThrCreateFailed("worker", 11);
        },
        ::testing::ExitedWithCode(3),
        "TAVRO Fatal Error: Failed to create a new thread \\(numthreads=1, rc=11, name=worker\\)\n");
}

// Both checks accept at most 80 characters, but a user name needs two and a password three, which
// is why "ab" passes only as a user name.
TEST(ssthread, user_name_and_password_checks) {
    struct {
        std::string text;
        int user, password;
    } cases[] = {
        {"SYSTEM_1", 1, 1},
        {"ab", 1, 0},
        {"abc", 1, 1},
        {"a", 0, 0},
        {"", 0, 0},
        {"a b", 0, 0},
        {"a-b", 0, 0},
        {"ab\xe4", 0, 0},
        {std::string(80, 'x'), 1, 1},
        {std::string(81, 'x'), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su_chk_username(c.text.c_str()), c.user) << c.text;
        EXPECT_EQ(su_chk_password(c.text.c_str()), c.password) << c.text;
    }
    EXPECT_EQ(su_chk_username(nullptr), 0);
}

}  // namespace

}  // namespace ssthread_test
