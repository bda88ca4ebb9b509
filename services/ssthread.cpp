// ssthread: one-thread services (see ssthread.h).
#include "services/ssthread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "services/ssdebug.h"
#include "services/sstime.h"

namespace {

// Gives a single-threaded process its thread-service entry points, most of them empty or constant,
// along with a sleep, a background start and a name check. The background start settles the mode,
// records it in bg_flag, then either runs the three callbacks in place or forks and runs them in
// the child.
bool bg_flag = true;

// Accepts ASCII letters, digits and '_' only, whatever the locale; null gives 0. The length test
// is on the index, so an 80th character (n = 79) passes and an 81st fails.
int chk_name(const char* s, int minlen) {
    if (s == nullptr) return 0;
    int n = 0;
    for (; s[n] != '\0'; n++) {
        unsigned char c = static_cast<unsigned char>(s[n]);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_';
        if (!ok || n >= 80) return 0;
    }
    return n >= minlen ? 1 : 0;
}

}  // namespace

void SsThrSwitch() {}
int SsThrGetId() { return 1; }
void SsThrInit() {}
void SsThrDone() {}
void SsStartHook() {}
void SsGlobalInitHook() {}

void SsThrSleep(long ms) {
    long secs = ms / 1000;
    if (secs <= 0) return;
    SsTimeT end = SsTime(nullptr) + secs;
    // Sleep in short steps and watch the seconds clock, so the wait ends at
    // the clock change the caller asked for.
    while (SsTime(nullptr) < end) {
        struct timespec ts = {0, 50 * 1000 * 1000};
        // An interrupted nanosleep stores the unslept time back in ts, so the retry sleeps only
        // the remainder.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

void SsMesWait(void*) {}

void SsThrCreateFailed(const char* name, int rc) {
    if (name != nullptr) {
        SsDbgInternalError(
            "TAVRO Fatal Error: Failed to create a new thread (numthreads=%d, rc=%d, name=%.80s)\n",
            1, rc, name);
    }
    SsDbgInternalError("TAVRO Fatal Error: Failed to create a new thread (numthreads=%d, rc=%d)\n",
                       1, rc);
}

void SsProgressHook() {}
void SsShutdownProgressHook() {}
void SsHookNoop() {}
void SsBgNoop() {}
int SsHookMinus1() { return -1; }
int SsHookMinus1b() { return -1; }

int SsBgRun(SsBgFuncT init, SsBgFuncT body, SsBgFuncT done, void* ctx) {
    // An init that returns 0 stops the run: neither body nor done is called.
    if (init(ctx) == 0) return 0;
    body(ctx);
    return done(ctx);
}

int SsBgStart(const char* progname, SsBgFuncT init, SsBgFuncT body, SsBgFuncT done, void* ctx,
              int* mode) {
    // The resolved choice is written back to the caller. The flag is updated before the fork, so
    // the child inherits it.
    if (*mode == 2) *mode = bg_flag ? 0 : 1;
    bg_flag = (*mode == 0);
    if (*mode != 0) return SsBgRun(init, body, done, ctx);
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stdout, "%s Fatal Error: Failed to create a child\n", progname);
        std::fflush(stdout);
        SsExit(1);
    }
    if (pid == 0) {
        SsBgRun(init, body, done, ctx);
        SsExit(0);
    }
    // The parent ends here without having run a callback; the work belongs to the child.
    SsExit(0);
}

int SsBgIsBackground() { return bg_flag ? 1 : 0; }

int su_chk_username(const char* name) {
    return chk_name(name, 2);
}

int su_chk_password(const char* password) {
    return chk_name(password, 3);
}
