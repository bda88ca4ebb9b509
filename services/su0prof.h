// su0prof: profiling counters and stop-watches.  A profiling block holds
// eleven named counters (codes 100 to 400), each counting how often a kind
// of work was entered and the seconds it took in all; nesting keeps a
// re-entered kind of work from counting its time twice.  Stop-watches run
// on the millisecond clock of sstime, which advances in whole seconds.
#pragma once

// ---------------------------------------------------------------- stop-watch

constexpr int SU_TIMER_BUFSIZE = 32;

struct su_timer_t {
    int t_running;                // 1 while running
    long t_ms;                    // start time while running, elapsed time while stopped
    char t_buf[SU_TIMER_BUFSIZE]; // text of su_timer_readstr
};

// The millisecond clock (whole seconds, wraps about every 12 days).
long su_timer_clock();
// Not running, 0 milliseconds.
void su_timer_clear(su_timer_t* w);
// Clear, then su_timer_startcal.
void su_timer_start(su_timer_t* w);
// Calibrates once per process; unless already running, the watch runs from
// now on, continuing from its previous elapsed time.
void su_timer_startcal(su_timer_t* w);
// 0 when not running; otherwise stops the watch and returns (and keeps) the
// elapsed milliseconds less the calibrated overhead, at least 0.
long su_timer_stop(su_timer_t* w);
// Elapsed milliseconds: while running up to now, else the kept value.
long su_timer_readms(su_timer_t* w);
// su_timer_readms in seconds.
double su_timer_read(su_timer_t* w);
// su_timer_read as "%.2lf", in the watch's own buffer.
const char* su_timer_readstr(su_timer_t* w);

// --------------------------------------------------------- profiling block

// Counter codes, in table (and report) order.
enum {
    SU_PROF_SQLPREPARE = 100,  // "sql prepare (open cursor)"
    SU_PROF_SQLEXEC = 101,     // "sql exec"
    SU_PROF_SQLFETCH = 102,    // "sql fetch"
    SU_PROF_SQLCLOSE = 103,    // "sql close cursor"
    SU_PROF_ESTIMATE = 200,    // "search estimate"
    SU_PROF_PLAN = 201,        // "search plan"
    SU_PROF_DBETRX = 300,      // "dbe transaction"
    SU_PROF_DBEMODIFY = 301,   // "dbe modify (ins/del/upd)"
    SU_PROF_DBESEARCH = 302,   // "dbe search"
    SU_PROF_DBEDD = 303,       // "dbe data dictionary"
    SU_PROF_TASKING = 400      // "tasking system"
};
constexpr int SU_PROF_NCOUNTERS = 11;

struct su_prof_counter_t {
    int pc_depth;       // nesting depth
    long pc_ncalls;     // number of starts
    su_timer_t pc_timer;
    double pc_total;    // seconds in all
};

struct su_prof_t {
    su_prof_counter_t p_counters[SU_PROF_NCOUNTERS];
};

// A block with all counters cleared; su_prof_done frees one (null allowed).
su_prof_t* su_prof_init();
void su_prof_done(su_prof_t* prof);

// Start and stop the counter of code.  A null block does nothing; an unknown
// code is an assertion failure.
void su_prof_start(su_prof_t* prof, int code);
void su_prof_stop(su_prof_t* prof, int code);

// Prints one line per counter through output (null: the console).  A
// counter still running is stopped first and its line preceded by a
// warning.  A null block prints "No profile information.\n".
void su_prof_print(su_prof_t* prof, void (*output)(const char* text));

// One counter: raise the depth and the calls (the watch starts afresh at
// depth 0); lower the depth (at 0 the watch stops and its seconds are
// added); clear; print under name.
void su_prof_startslot(su_prof_counter_t* c);
void su_prof_stopslot(su_prof_counter_t* c);
void su_prof_clearslot(su_prof_counter_t* c);
void su_prof_printone(su_prof_counter_t* c, const char* name, void (*output)(const char* text));
