// su0prof: profiling counters by code and the stop-watches they use.
#include "services/su0prof.h"

#include <cstdio>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/sstime.h"

namespace {

// SsMsClock counts (seconds modulo 2^20) * 1000.
constexpr long timer_period = (1L << 20) * 1000L;

// Milliseconds from start to now, across one wrap of the clock.
long timer_diff(long now, long start) {
    // A negative difference means the clock wrapped: start 1048575900 and now 100 give
    // -1048575800, plus the period of 1048576000, so 200 ms. An interval longer than one period
    // cannot be told from a shorter one.
    long d = now - start;
    if (d < 0) d += timer_period;
    return d;
}

bool timer_calibrated = false;
long timer_overhead = 0;

// Measures an empty start and stop once, on the first start of any watch. timer_overhead is still
// 0 at that point, so the result is the raw cost, which su_timer_stop subtracts from then on.
void timer_calibrate() {
    if (timer_calibrated) return;
    timer_calibrated = true;  // before the scratch watch starts
    su_timer_t w;
    su_timer_start(&w);
    timer_overhead = su_timer_stop(&w);
}

struct prof_name_t {
    int code;
    const char* name;
};

constexpr prof_name_t prof_names[SU_PROF_NCOUNTERS] = {
    {SU_PROF_SQLPREPARE, "sql prepare (open cursor)"},
    {SU_PROF_SQLEXEC, "sql exec"},
    {SU_PROF_SQLFETCH, "sql fetch"},
    {SU_PROF_SQLCLOSE, "sql close cursor"},
    {SU_PROF_ESTIMATE, "search estimate"},
    {SU_PROF_PLAN, "search plan"},
    {SU_PROF_DBETRX, "dbe transaction"},
    {SU_PROF_DBEMODIFY, "dbe modify (ins/del/upd)"},
    {SU_PROF_DBESEARCH, "dbe search"},
    {SU_PROF_DBEDD, "dbe data dictionary"},
    {SU_PROF_TASKING, "tasking system"},
};

// The slot of each code, by hundreds and units: a search starts and stops
// around every fetch and restart of a cursor, so this is looked up directly.
constexpr int prof_slot_base[5] = {-1, 0, 4, 6, 10};
// Count of valid units for each hundred; the 0 in front rejects codes 0 to 99. Code 302 has base 6
// and unit 2, so it lands in slot 8.
constexpr int prof_slot_count[5] = {0, 4, 2, 4, 1};

// Evaluated at compile time, so adding or moving a counter without adjusting both slot tables
// stops the build.
constexpr bool prof_slots_match() {
    for (int i = 0; i < SU_PROF_NCOUNTERS; i++) {
        int c = prof_names[i].code;
        if (c / 100 > 4 || prof_slot_base[c / 100] + c % 100 != i || c % 100 >= prof_slot_count[c / 100]) return false;
    }
    return true;
}
static_assert(prof_slots_match(), "prof_slot_base must follow prof_names");

su_prof_counter_t* prof_counter(su_prof_t* prof, int code) {
    int hundreds = code / 100;
    int units = code % 100;
    // The sign and the hundreds are tested before prof_slot_count is indexed, so the short-circuit
    // order matters.
    if (code < 0 || hundreds > 4 || units >= prof_slot_count[hundreds]) ss_rc_error(code);
    int i = prof_slot_base[hundreds] + units;
    ss_dassert(prof_names[i].code == code);
    return &prof->p_counters[i];
}

void prof_output(void (*output)(const char*), const char* text) {
    if (output != nullptr) {
        output(text);
    } else {
        // The text goes through "%s" so that a percent sign in it is not taken as a conversion.
        SsPrintf("%s", text);
    }
}

}  // namespace

// ---------------------------------------------------------------- stop-watch

long su_timer_clock() { return static_cast<long>(SsMsClock()); }

void su_timer_clear(su_timer_t* w) {
    w->t_running = 0;
    w->t_ms = 0;
    w->t_buf[0] = '\0';
}

void su_timer_start(su_timer_t* w) {
    su_timer_clear(w);
    su_timer_startcal(w);
}

// Starts a watch without clearing it, so time from earlier runs is kept. Starting one that already
// runs changes nothing.
void su_timer_startcal(su_timer_t* w) {
    timer_calibrate();
    if (w->t_running) return;
    // While running, t_ms holds a start time; while stopped, it holds the elapsed time. Moving the
    // start back by the earlier time continues the count: 300 ms resumed at clock 5000 stores
    // 4700, and a reading at 5200 gives 500.
    w->t_ms = su_timer_clock() - w->t_ms;
    w->t_running = 1;
}

long su_timer_stop(su_timer_t* w) {
    if (!w->t_running) return 0;
    long ms = timer_diff(su_timer_clock(), w->t_ms) - timer_overhead;
    // The measured overhead can exceed a very short interval, which would otherwise come out
    // negative.
    if (ms < 0) ms = 0;
    w->t_ms = ms;
    w->t_running = 0;
    return ms;
}

// Reads without stopping. A running watch is reported without the overhead correction that
// su_timer_stop applies.
long su_timer_readms(su_timer_t* w) {
    return w->t_running ? timer_diff(su_timer_clock(), w->t_ms) : w->t_ms;
}

double su_timer_read(su_timer_t* w) { return static_cast<double>(su_timer_readms(w)) / 1000.0; }

// The text lives in the watch's own buffer, so the next call on the same watch overwrites it, and
// clearing the watch empties it.
const char* su_timer_readstr(su_timer_t* w) {
    std::snprintf(w->t_buf, sizeof w->t_buf, "%.2lf", su_timer_read(w));
    return w->t_buf;
}

// --------------------------------------------------------- profiling block

su_prof_t* su_prof_init() {
    su_prof_t* prof = static_cast<su_prof_t*>(SsMemAlloc(sizeof(su_prof_t)));
    for (su_prof_counter_t& c : prof->p_counters) su_prof_clearslot(&c);
    return prof;
}

void su_prof_done(su_prof_t* prof) {
    if (prof != nullptr) SsMemFree(prof);
}

void su_prof_clearslot(su_prof_counter_t* c) {
    c->pc_depth = 0;
    c->pc_ncalls = 0;
    su_timer_clear(&c->pc_timer);
    c->pc_total = 0.0;
}

// Only the outermost start runs the watch, so nested calls on one counter are not timed twice, yet
// each one is counted. Two nested starts and their stops give one interval and 2 calls.
void su_prof_startslot(su_prof_counter_t* c) {
    if (c->pc_depth++ == 0) su_timer_start(&c->pc_timer);
    c->pc_ncalls++;
}

// Each stop must pair with an earlier start on the same counter; the time is added when the
// outermost one ends.
void su_prof_stopslot(su_prof_counter_t* c) {
    ss_dassert(c->pc_depth > 0);
    // A report may already have stopped the watch of a running counter and
    // taken its time; only a running watch adds to the total.
    if (--c->pc_depth == 0 && c->pc_timer.t_running) {
        su_timer_stop(&c->pc_timer);
        c->pc_total += su_timer_read(&c->pc_timer);
    }
}

void su_prof_start(su_prof_t* prof, int code) {
    // A null block makes start and stop do nothing, so callers can leave their calls in place when
    // there is no profile.
    if (prof == nullptr) return;
    su_prof_startslot(prof_counter(prof, code));
}

void su_prof_stop(su_prof_t* prof, int code) {
    if (prof == nullptr) return;
    su_prof_stopslot(prof_counter(prof, code));
}

void su_prof_printone(su_prof_counter_t* c, const char* name, void (*output)(const char*)) {
    char line[160];
    if (c->pc_depth > 0) {
        su_timer_stop(&c->pc_timer);
        c->pc_total += su_timer_read(&c->pc_timer);
        std::snprintf(line, sizeof line, "Warning! Timer %s not stopped, count = %d\n", name, c->pc_depth);
        prof_output(output, line);
    }
    // Avoids dividing by a zero total when the calls were too short for the millisecond clock.
    // Otherwise 50 calls in 2.5 seconds give 20.0 calls/sec.
    double rate = c->pc_total < 0.0000001 ? 0.0 : static_cast<double>(c->pc_ncalls) / c->pc_total;
    std::snprintf(line, sizeof line, "%-27s %6.1lf secs %8ld calls %8.1lf calls/sec\n", name, c->pc_total,
                  c->pc_ncalls, rate);
    prof_output(output, line);
}

void su_prof_print(su_prof_t* prof, void (*output)(const char*)) {
    if (prof == nullptr) {
        prof_output(output, "No profile information.\n");
        return;
    }
    for (int i = 0; i < SU_PROF_NCOUNTERS; i++) {
        // Counters and names share one index, which the compile-time check on prof_names ties to
        // the slot lookup.
        su_prof_printone(&prof->p_counters[i], prof_names[i].name, output);
    }
}
