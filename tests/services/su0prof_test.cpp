// Tests of the stop-watches and the profiling counters.
#include "services/su0prof.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ssdebug_scratch.h"
#include "tav_testutil.h"

namespace su0prof_test {

namespace {

using tav_test::death_setup;


// The print callback takes just the text, with no context argument, so the report has to gather in
// this shared string. Clear it before a print, or lines from an earlier test stay in front.
std::string out;
void collect(const char* text) { out += text; }

// Waits (sleeping) until the whole-second clock moves on.
void wait_tick() {
    // Polling every 10 ms makes this return shortly after the clock moves, which leaves nearly a
    // whole second before the next move.
    long t0 = su_timer_clock();
    struct timespec ts = {0, 10 * 1000 * 1000};
    while (su_timer_clock() == t0) nanosleep(&ts, nullptr);
}

// Builds the expected report line for one counter. The name is padded on the right to 27 columns,
// so "sql exec" is followed by 19 spaces of padding.
std::string line_of(const char* name, double secs, long calls, double rate) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-27s %6.1lf secs %8ld calls %8.1lf calls/sec\n", name, secs, calls, rate);
    return buf;
}

}  // namespace

TEST(su0prof_timer, states) {
    su_timer_t w;
    su_timer_clear(&w);
    EXPECT_EQ(su_timer_stop(&w), 0);  // not running
    EXPECT_EQ(su_timer_readms(&w), 0);
    EXPECT_STREQ(su_timer_readstr(&w), "0.00");
    su_timer_start(&w);
    EXPECT_EQ(w.t_running, 1);
    EXPECT_GE(su_timer_readms(&w), 0);
    long ms = su_timer_stop(&w);
    // The clock moves in whole seconds, so a start and stop within the same second give 0; a
    // strictly positive check would fail on most runs.
    EXPECT_GE(ms, 0);
    EXPECT_EQ(su_timer_readms(&w), ms);  // kept after the stop
    EXPECT_EQ(su_timer_stop(&w), 0);
    EXPECT_EQ(su_timer_clock() % 1000, 0);  // whole seconds
}

TEST(su0prof_timer, continues_from_elapsed_time) {
    su_timer_t w;
    su_timer_clear(&w);
    // Setting the field directly stands for an earlier run without waiting five seconds. The start
    // must add to it, not reset it. One clock step during the test gives 6000, which still passes
    // the limit of 7000.
    w.t_ms = 5000;  // a watch stopped after 5 s
    su_timer_startcal(&w);
    EXPECT_GE(su_timer_readms(&w), 5000);
    EXPECT_LT(su_timer_readms(&w), 7000);
    su_timer_startcal(&w);  // already running: unchanged start
    long ms = su_timer_stop(&w);
    EXPECT_GE(ms, 5000);
    EXPECT_LT(ms, 7000);
    EXPECT_DOUBLE_EQ(su_timer_read(&w), ms / 1000.0);
    char want[32];
    std::snprintf(want, sizeof want, "%.2lf", ms / 1000.0);
    EXPECT_STREQ(su_timer_readstr(&w), want);
}

TEST(su0prof, unused_counters_and_order) {
    su_prof_t* p = su_prof_init();
    out.clear();
    su_prof_print(p, collect);
    // The order here is also the slot order in p_counters: the tests below find sql fetch at index
    // 2, dbe transaction at 6 and tasking system at 10.
    const char* names[] = {"sql prepare (open cursor)", "sql exec", "sql fetch", "sql close cursor",
                           "search estimate", "search plan", "dbe transaction", "dbe modify (ins/del/upd)",
                           "dbe search", "dbe data dictionary", "tasking system"};
    std::string want;
    // A counter with no calls and no time must print a rate of 0.0, so the zero divisor may not
    // reach the output as nan.
    for (const char* n : names) want += line_of(n, 0.0, 0, 0.0);
    EXPECT_EQ(out, want);
    // The lines in want come from line_of, so a wrong format there could hide. This literal pins
    // the column widths independently.
    EXPECT_NE(out.find("sql exec                       0.0 secs        0 calls      0.0 calls/sec\n"),
              std::string::npos);
    su_prof_done(p);
    su_prof_done(nullptr);
}

TEST(su0prof, nesting_counts_calls_and_time_once) {
    su_prof_t* p = su_prof_init();
    // Starting just after a tick keeps the next tick from falling between the starts and the
    // second wait. If it did, that wait would run to the tick after, and the total would be 2.0.
    wait_tick();  // the next tick comes a whole second later
    su_prof_start(p, SU_PROF_DBETRX);
    su_prof_start(p, SU_PROF_DBETRX);
    wait_tick();
    su_prof_stop(p, SU_PROF_DBETRX);
    su_prof_stop(p, SU_PROF_DBETRX);
    su_prof_counter_t& c = p->p_counters[6];
    EXPECT_EQ(c.pc_depth, 0);
    EXPECT_EQ(c.pc_ncalls, 2);
    // If each of the two nested levels added its own second, this would be 2.0. The calls are
    // still counted per start, so the rate in the report is 2 / 1.0 = 2.0.
    EXPECT_DOUBLE_EQ(c.pc_total, 1.0);  // one second, counted once
    out.clear();
    su_prof_print(p, collect);
    EXPECT_NE(out.find(line_of("dbe transaction", 1.0, 2, 2.0)), std::string::npos) << out;
    su_prof_done(p);
}

TEST(su0prof, running_counter_warns_in_report) {
    su_prof_t* p = su_prof_init();
    su_prof_start(p, SU_PROF_SQLFETCH);
    su_prof_start(p, SU_PROF_SQLEXEC);
    // The second start makes the depth 2, and the warning for sql exec must report that depth as
    // its count.
    su_prof_start(p, SU_PROF_SQLEXEC);
    out.clear();
    su_prof_print(p, collect);
    std::string fetch = "Warning! Timer sql fetch not stopped, count = 1\n";
    std::size_t at = out.find(fetch);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.compare(at + fetch.size(), 9, "sql fetch"), 0);  // right before its figures
    EXPECT_NE(out.find("Warning! Timer sql exec not stopped, count = 2\n"), std::string::npos);
    // Stopping later does not add the time a second time.
    double total = p->p_counters[2].pc_total;
    su_prof_stop(p, SU_PROF_SQLFETCH);
    EXPECT_EQ(p->p_counters[2].pc_total, total);
    EXPECT_EQ(p->p_counters[2].pc_depth, 0);
    su_prof_done(p);
}

TEST(su0prof, null_block) {
    su_prof_start(nullptr, 150);  // ignored, even for an unknown code
    su_prof_stop(nullptr, SU_PROF_PLAN);
    out.clear();
    su_prof_print(nullptr, collect);
    EXPECT_EQ(out, "No profile information.\n");
    // With a null output function the text goes to standard output, so it has to be captured
    // there.
    testing::internal::CaptureStdout();
    su_prof_print(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No profile information.\n");
}

TEST(su0prof, clearslot) {
    su_prof_t* p = su_prof_init();
    su_prof_start(p, SU_PROF_TASKING);
    su_prof_stop(p, SU_PROF_TASKING);
    // clearslot takes the counter itself, not a code, so the index must match the slot that
    // SU_PROF_TASKING uses.
    su_prof_clearslot(&p->p_counters[10]);
    EXPECT_EQ(p->p_counters[10].pc_ncalls, 0);
    EXPECT_EQ(p->p_counters[10].pc_total, 0.0);
    su_prof_done(p);
}

using su0prof_death = ssdebug_scratch;

TEST_F(su0prof_death, unknown_code) {
    su_prof_t* p = su_prof_init();
    // The same code 150 is ignored when the block is null, so the null check comes before the code
    // check. The failing call runs in a child process, which leaves p intact for the done call
    // below.
    EXPECT_EXIT(
        {
            death_setup();
            su_prof_start(p, 150);
        },
        ::testing::ExitedWithCode(3), "Assertion failure");
    su_prof_done(p);
}

}  // namespace su0prof_test
