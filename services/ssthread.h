// ssthread: the one-thread services: the thread number (always 1), empty
// gates and event waits, the seconds-clock sleep between file retries, the
// empty progress hooks of long loops, and the background start that nothing
// calls in this program; also the syntax checks of user names and passwords.
#pragma once

void SsThrSwitch();
int SsThrGetId();  // always 1
void SsThrInit();
void SsThrDone();
void SsStartHook();
void SsGlobalInitHook();
// Returns once the seconds clock has advanced by ms / 1000 whole seconds
// (rounded down): below 1000 ms at once, 1000 ms at the next change of the
// seconds clock.  Sleeps, never spins.
void SsThrSleep(long ms);
// Returns at once: no other thread could signal the event.
void SsMesWait(void* event);
// Internal error: "TAVRO Fatal Error: Failed to create a new thread ...".
[[noreturn]] void SsThrCreateFailed(const char* name, int rc);

// Hooks that return at once.
void SsProgressHook();
void SsShutdownProgressHook();
void SsHookNoop();
void SsBgNoop();
int SsHookMinus1();   // -1
int SsHookMinus1b();  // -1

// Background start.  *mode: 2 keeps the previous choice (0 while the
// background flag is set, else 1); 1 runs in the foreground; 0 forks.
typedef int (*SsBgFuncT)(void* ctx);
int SsBgRun(SsBgFuncT init, SsBgFuncT body, SsBgFuncT done, void* ctx);
int SsBgStart(const char* progname, SsBgFuncT init, SsBgFuncT body, SsBgFuncT done, void* ctx,
              int* mode);
int SsBgIsBackground();

// 1 when name has 2 to 80 characters, each an ASCII letter, digit or '_'.
int su_chk_username(const char* name);
// The same with 3 to 80 characters.
int su_chk_password(const char* password);
