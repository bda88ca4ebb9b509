// sstraph: the trap stack.  Floating-point code runs under a trap frame; a
// trap (a raised code) returns control to the frame with its code.  Frames
// are C++ scopes: SsTrapCall pushes a frame, runs the work and returns the
// code that arrived at the frame (0 after a normal return), leaving the
// frame on the stack for the caller to pop or to pass the code on with
// SsTrapRaise.  No trap handler is installed in this program (the file
// layer's SIGBUS handler serves only faults of its mapped transfers), so
// only SsTrapRaise delivers codes.
#pragma once

// Trap codes and the signals they stand for.
enum {
    SS_TRAP_ABORT = 1,     // SIGABRT
    SS_TRAP_ILLINSTR = 2,  // SIGILL
    SS_TRAP_INT = 3,       // SIGINT
    SS_TRAP_SEGV = 5,      // SIGSEGV
    SS_TRAP_TERM = 6,      // SIGTERM
    SS_TRAP_USR1 = 7,      // SIGUSR1
    SS_TRAP_USR2 = 8,      // SIGUSR2
    SS_TRAP_FPE = 10,      // SIGFPE: codes 10 to 23 are floating-point errors
    SS_TRAP_FPE_LAST = 23
};

struct SsTrapFrameT;

// Pushes a frame on the current thread's stack; *slot receives the slot (0).
SsTrapFrameT* SsTrapPush(int* slot);
// Pops and frees the top frame of slot.
void SsTrapPop(int slot);
// Pops and frees the top frame and resumes at the frame below it with code.
// A slot out of range or no frame below is an assertion failure.
[[noreturn]] void SsTrapRaise(int code, int slot);

// Pushes a frame, runs fn(ctx) and returns 0 when it returned normally or
// the code a trap delivered to this frame.  The frame stays pushed: the
// caller pops it with SsTrapPop(*slot) or passes the code on with
// SsTrapRaise(code, *slot).  Any other exception passing through (the fatal
// exit of a protected call) pops the frame first.
int SsTrapCall(int* slot, void (*fn)(void* ctx), void* ctx);
template <class F>
int SsTrapRun(int* slot, F&& f) {
    return SsTrapCall(slot, [](void* p) { (*static_cast<F*>(p))(); }, static_cast<void*>(&f));
}

// Number of frames on slot's stack.
int SsTrapDepth(int slot);

// Raises the operating-system signal of code (its default action applies).
void SsTrapRaiseCode(int code);
// Signal of a trap code, or -1.
int ss_trap_tosignal(int code);
// Installs handler for the code's signal; -1 when the code has none.
int ss_trap_install(int code, void (*handler)(int));
// The handler the trap layer offers (nothing installs it in this program).
void ss_trap_handlerfun(int sig);
void SsTrapInit();
void SsTrapDone();
void SsTrapNoop();
void SsTrapNoop2();
void ss_trap_fpereset();
