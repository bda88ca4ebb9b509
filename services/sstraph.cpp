// sstraph: the trap stack (see sstraph.h).  A delivered code travels as a
// private C++ exception that names the depth of the frame it is meant for;
// the SsTrapCall that owns that frame catches it.
#include "services/sstraph.h"

#include <csignal>

#include "services/ssdebug.h"
#include "services/ssmem.h"

struct SsTrapFrameT {
    SsTrapFrameT* below;
};

namespace {

constexpr int nslots = 1;

struct trap_slot_t {
    SsTrapFrameT* top;
    int depth;
};

// One slot, set up statically: the stack is always initialised here.
trap_slot_t slots[nslots] = {{nullptr, 0}};
bool initialised = true;

struct trap_unwind_t {
    int depth;  // depth of the frame the code is delivered to
    int code;
};

void pop_top(trap_slot_t& s) {
    SsTrapFrameT* f = s.top;
    ss_assert(f != nullptr);
    s.top = f->below;
    s.depth--;
    SsMemFree(f);
}

int code_of_signal(int sig) {
    switch (sig) {
        case SIGINT: return SS_TRAP_INT;
        case SIGILL: return SS_TRAP_ILLINSTR;
        case SIGABRT: return SS_TRAP_ABORT;
        case SIGFPE: return SS_TRAP_FPE;
        case SIGUSR1: return SS_TRAP_USR1;
        case SIGSEGV: return SS_TRAP_SEGV;
        case SIGUSR2: return SS_TRAP_USR2;
        case SIGTERM: return SS_TRAP_TERM;
        default: return -1;
    }
}

}  // namespace

SsTrapFrameT* SsTrapPush(int* slot) {
    ss_assert(initialised);
    trap_slot_t& s = slots[0];
    SsTrapFrameT* f = static_cast<SsTrapFrameT*>(SsMemAlloc(sizeof(SsTrapFrameT)));
    f->below = s.top;
    s.top = f;
    s.depth++;
    if (slot != nullptr) *slot = 0;
    return f;
}

void SsTrapPop(int slot) {
    ss_assert(slot >= 0 && slot < nslots);
    pop_top(slots[slot]);
}

void SsTrapRaise(int code, int slot) {
    ss_assert(slot >= 0 && slot < nslots);
    trap_slot_t& s = slots[slot];
    ss_assert(s.top != nullptr && s.top->below != nullptr);
    pop_top(s);
    throw trap_unwind_t{s.depth, code};
}

int SsTrapCall(int* slot, void (*fn)(void* ctx), void* ctx) {
    int my_slot = 0;
    SsTrapPush(&my_slot);
    if (slot != nullptr) *slot = my_slot;
    trap_slot_t& s = slots[my_slot];
    const int my_depth = s.depth;
    try {
        fn(ctx);
    } catch (const trap_unwind_t& u) {
        if (u.depth == my_depth) {
            // Frames above this one were popped by the raise or are left
            // over from work that never returned; drop them.
            while (s.depth > my_depth) pop_top(s);
            return u.code;
        }
        while (s.depth >= my_depth) pop_top(s);
        throw;
    } catch (...) {
        while (s.depth >= my_depth) pop_top(s);
        throw;
    }
    return 0;
}

int SsTrapDepth(int slot) {
    ss_assert(slot >= 0 && slot < nslots);
    return slots[slot].depth;
}

int ss_trap_tosignal(int code) {
    switch (code) {
        case SS_TRAP_ABORT: return SIGABRT;
        case SS_TRAP_ILLINSTR: return SIGILL;
        case SS_TRAP_INT: return SIGINT;
        case SS_TRAP_SEGV: return SIGSEGV;
        case SS_TRAP_TERM: return SIGTERM;
        case SS_TRAP_USR1: return SIGUSR1;
        case SS_TRAP_USR2: return SIGUSR2;
        default:
            if (code >= SS_TRAP_FPE && code <= SS_TRAP_FPE_LAST) return SIGFPE;
            return -1;
    }
}

void SsTrapRaiseCode(int code) {
    int sig = ss_trap_tosignal(code);
    if (sig != -1) std::raise(sig);
}

int ss_trap_install(int code, void (*handler)(int)) {
    int sig = ss_trap_tosignal(code);
    if (sig == -1) return -1;
    std::signal(sig, handler);
    return 0;
}

void ss_trap_handlerfun(int sig) {
    int code = code_of_signal(sig);
    if (code == -1) {
        SsPrintf("Unknown trapcode %d received in function ss_trap_handlerfun\n", sig);
        ss_error;
    }
    std::signal(sig, ss_trap_handlerfun);
    trap_slot_t& s = slots[0];
    if (s.top == nullptr) {
        SsPrintf("Error! handler stack is empty, trapcode %d\n", code);
        ss_error;
    }
    throw trap_unwind_t{s.depth, code};
}

void SsTrapInit() {
    // One slot serves the one thread; there is nothing to grow.
    initialised = true;
}

void SsTrapDone() {
    trap_slot_t& s = slots[0];
    while (s.top != nullptr) pop_top(s);
}

void SsTrapNoop() {}
void SsTrapNoop2() {}
void ss_trap_fpereset() {}
