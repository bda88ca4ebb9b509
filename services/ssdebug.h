// ssdebug: assertions, the internal-error report, the fatal exit with its
// exit callbacks and status 3, protected calls (catch levels), the error log
// taverror.out, the console printers every user message goes through, the
// trace output driven by the SS_DEBUG option string, process start-up
// (SsGlobalInit), the version text and the statistics counters.
//
// Protected calls are the one place besides the trap stack (sstraph) where a
// C++ exception is used: the fatal exit throws a private exception type
// while a protected call is active, and the protector catches it.  The
// exception is never thrown while another one is in flight; code run under a
// protector must not catch (...) without rethrowing, and nothing that can
// fail an assertion under a protector may run in a destructor or a noexcept
// function.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "services/ssc.h"

#define SS_PRINTF_FMT(f, a) __attribute__((format(printf, f, a)))

// ---------------------------------------------------------------- assertions

[[noreturn]] void SsAssertFail(const char* file, int line);
[[noreturn]] void SsAssertFailCode(const char* file, int line, int code);

// The source file named in assertion reports: its base name when the
// compiler offers it.
#ifdef __FILE_NAME__
#define SS_SRC_FILE __FILE_NAME__
#else
#define SS_SRC_FILE __FILE__
#endif

// ss_assert: an invariant that only a bug can break; always checked.
#define ss_assert(e) ((e) ? (void)0 : SsAssertFail(SS_SRC_FILE, __LINE__))
// ss_rc_assert: as ss_assert, reporting a code with the failure.
#define ss_rc_assert(e, rc) ((e) ? (void)0 : SsAssertFailCode(SS_SRC_FILE, __LINE__, (int)(rc)))
// ss_error / ss_rc_error: a place that must never be reached.
#define ss_error SsAssertFail(SS_SRC_FILE, __LINE__)
#define ss_rc_error(rc) SsAssertFailCode(SS_SRC_FILE, __LINE__, (int)(rc))
// ss_dassert: a check kept out of optimised builds (hot paths).
#ifdef NDEBUG
#define ss_dassert(e) ((void)0)
#else
#define ss_dassert(e) ss_assert(e)
#endif

// ------------------------------------------------- internal errors and exits

// Composes the internal-error report ("TAVRO internal error, please report
// the following information:\n", the message, the version and operating
// system lines; 1024 bytes at most) and takes the fatal exit.  fmt is a
// trusted format: composed texts must be passed as a "%s" argument.
[[noreturn]] void SsDbgInternalError(const char* fmt, ...) SS_PRINTF_FMT(1, 2);

// The fatal exit.  Inside a protected call (and outside any no-throw scope)
// the text is only appended to the error log and control returns to the
// innermost protector.  Otherwise the text is logged and shown (first time
// only) and SsDbgTerminate runs.
[[noreturn]] void SsDbgFatalExit(const char* text);

// Runs the exit callbacks once (last registered first), flushes the
// standard streams, sets the trace level to 0, closes the trace log and
// ends the process through SsExit(3).
[[noreturn]] void SsDbgTerminate();

// Runs SsDbgExitHook and the system-resource cleanups, then exits.
[[noreturn]] void SsExit(int status);

// The process's at-exit handler (registered by SsGlobalInit): runs the
// system-resource cleanups.
void SsDbgAtExit();

// Pushes an exit callback; callbacks run last registered first.
void SsDbgAddExitFunc(void (*fn)(void));

// ----------------------------------------------------------- protected calls

// Maximum depth of nested protected calls.
constexpr int SS_DBG_MAXCATCHLEVEL = 10;

// Runs fn(ctx) with the catch level raised by one.  Returns 1 when fn
// returned normally, 0 when a fatal exit (an assertion, an internal error)
// happened inside it; the fatal exit's text is then in taverror.out and
// nothing was shown.  The catch level is restored either way.  Raising the
// level past SS_DBG_MAXCATCHLEVEL is an assertion failure.
int SsDbgCatchCall(void (*fn)(void* ctx), void* ctx);

// SsDbgCatchCall for any callable: SsDbgCatch([&] { ... }).
template <class F>
int SsDbgCatch(F&& f) {
    return SsDbgCatchCall([](void* p) { (*static_cast<F*>(p))(); }, static_cast<void*>(&f));
}

// Current depth of protected calls (0 = none).
int SsDbgGetCatchLevel();

// A stretch of code that must not throw (a noexcept function, such as the
// global operator delete) brackets itself with a SsDbgNoThrowScope: a fatal
// exit inside it ends the process as outside any protected call, instead of
// throwing into the noexcept boundary (which would end it in std::terminate
// without a report).  Scopes nest.
void SsDbgNoThrowEnter() noexcept;
void SsDbgNoThrowLeave() noexcept;
struct SsDbgNoThrowScope {
    SsDbgNoThrowScope() noexcept { SsDbgNoThrowEnter(); }
    ~SsDbgNoThrowScope() { SsDbgNoThrowLeave(); }
    SsDbgNoThrowScope(const SsDbgNoThrowScope&) = delete;
    SsDbgNoThrowScope& operator=(const SsDbgNoThrowScope&) = delete;
};

// ------------------------------------------------------ error log and display

// Appends the current ctime text, text and "\n" to taverror.out (rotated
// to taverror.bak when larger than 1048576 bytes).  1 when written, 0 when
// the file cannot be opened.
int SsDbgErrorLog(const char* text);

// Error log, then the display callback (or "%s\n" on the console).
void SsDbgErrorShow(const char* text);

// Formats fmt with file and line into a 256-byte text and shows it.
void SsDbgShowFileLine(const char* fmt, const char* file, int line);

// Formats into a 512-byte text (cut), appends it to the error log and hands
// it to the error hook when one is set.  Nothing is displayed.
void SsDbgErrorPrintf(const char* fmt, ...) SS_PRINTF_FMT(1, 2);

// Prints on standard output and appends the same text to "ssdebug.log".
// 0 when that file cannot be opened, else 1.
int SsLogPrintf(const char* fmt, ...) SS_PRINTF_FMT(1, 2);

// Display callback: receives a text and prints it as it stands.
typedef void (*SsDbgErrorFuncT)(const char* text);
void SsDbgShowText(const char* text);
SsDbgErrorFuncT SsDbgSetErrorFunc(SsDbgErrorFuncT fn);  // returns the previous one
void SsDbgSetErrorHook(SsDbgErrorFuncT fn);            // none by default
void SsDbgSetProtocol(const char* name);
void SsDbgSetAppTitle(const char* title);
const char* SsDbgGetAppTitle();

// The version text ("02.20.0007" unless the build sets another).
const char* SsGetVersion();

// ------------------------------------------------------- console and trace

// Always printed (level 0, forced), also to the trace log when logging is
// on; standard output is flushed afterwards.
void SsPrintf(const char* fmt, ...) SS_PRINTF_FMT(1, 2);
// Trace lines of level 0 to 4 (not forced).  SsDbgPrintf1..4 return 1.
void SsDbgPrintf(const char* fmt, ...) SS_PRINTF_FMT(1, 2);
int SsDbgPrintf1(const char* fmt, ...) SS_PRINTF_FMT(1, 2);
int SsDbgPrintf2(const char* fmt, ...) SS_PRINTF_FMT(1, 2);
int SsDbgPrintf3(const char* fmt, ...) SS_PRINTF_FMT(1, 2);
int SsDbgPrintf4(const char* fmt, ...) SS_PRINTF_FMT(1, 2);

// Stream value that discards the text.
#define SS_FPRINTF_DISCARD (reinterpret_cast<std::FILE*>(-1))
// SS_FPRINTF_DISCARD discards, a null stream prints like SsPrintf without
// the flush, any other stream gets plain formatted output.
void SsFPrintf(std::FILE* stream, const char* fmt, ...) SS_PRINTF_FMT(2, 3);
void SsDbgVPrintf(const char* fmt, va_list args);
void SsDbgVFPrintf(std::FILE* stream, const char* fmt, va_list args);
// The trace core: prints when the trace level is at least level and (when
// not forced) display or log is on.
void SsDbgVPrintfLevel(int level, int forced, const char* fmt, va_list args);
void SsDbgFlush();

// The current trace level (0 = trace off).  Trace calls test it before
// formatting anything: if (ss_debug_level >= 2 && SsDbgFileOk("ssfile.c")) ...
extern int ss_debug_level;

// 1 when no source-file filter is set or an entry is a prefix of file
// (ASCII case ignored).
int SsDbgFileOk(const char* file);
// Swaps the trace level with the per-file level when an entry matches.
void SsDbgCheckFileLevel(const char* file);

// --------------------------------------------------- options and start-up

// Applies SS_DEBUG (first call only), then text.  Returns the position of
// "/SEM" in text, or null.  Options are found anywhere in the text and
// applied in a fixed order (/FIL, /TRI, /LIM, /UNL, /LOG, /NOL, /FLU, /DIS,
// /NOD, /STDERR, /THR, /NOT, /LEV), so the later of a pair in that order
// wins.  A value follows the first ':' after the option word, before the
// next '/'; a "/LOG" name quoted with ' or " may hold '/' (an option word
// inside it is still found, as anywhere else in the text).  The text
// "/DON" alone closes the trace log.
const char* SsDbgSetOptions(const char* text);
// Takes the file name of a "/LOG" option at position (pointing at "/LOG").
void SsDbgSetLogName(const char* position);
// Sets the trace log name when it has at most 253 characters.
void SsDbgSetLogFileName(const char* name);
// Position of the first occurrence of word in text (case-sensitive) or null.
const char* SsDbgFindOption(const char* text, const char* word);

void SsDbgInit();
void SsDbgInitDaemon();
void SsDbgNoop();
void SsDbgShowHook(int n);
void SsDbgExitHook();
// Once per process: resource list, at-exit handler, start hooks, processor
// self tests.
void SsGlobalInit();

// ---------------------------------------------------------------- statistics

enum {
    SS_STAT_FILEOPEN, SS_STAT_FILEREAD, SS_STAT_FILEWRITE, SS_STAT_FILEAPPEND,
    SS_STAT_FILEFLUSH, SS_STAT_FILELOCK, SS_STAT_CACHEFIND, SS_STAT_CACHEREAD,
    SS_STAT_CACHEWRITE, SS_STAT_CACHEPREFETCH, SS_STAT_CACHEPREFLUSH,
    SS_STAT_RPCMESSAGES, SS_STAT_RPCREAD, SS_STAT_RPCWRITE, SS_STAT_COMSELEMPTY,
    SS_STAT_COMSELFOUND, SS_STAT_SQLPREPARE, SS_STAT_SQLEXECUTE, SS_STAT_SQLFETCH,
    SS_STAT_TRANSCOMMIT, SS_STAT_TRANSABORT, SS_STAT_TRANSROLLBACK,
    SS_STAT_TRANSREADONLY, SS_STAT_TRANSBUF, SS_STAT_TRANSVALIDATE,
    SS_STAT_TRANSACTIVE, SS_STAT_INDWRITE, SS_STAT_INDNOMRGWRITE, SS_STAT_LOGWRITE,
    SS_STAT_LOGFILEWRITE, SS_STAT_LOGNOCPWRITE, SS_STAT_LOGSIZE,
    SS_STAT_SEARCHACTIVE, SS_STAT_DBSIZE, SS_STAT_DBFREESIZE, SS_STAT_MEMSIZE,
    SS_STAT_COUNT = 37  // the named counters and the terminating entry
};
// The counters, in table order.  The file layer counts its operations here.
extern ss_uint4_t ss_stat[SS_STAT_COUNT];
// Copies the SS_STAT_COUNT counters to out.
void SsStatCopy(ss_uint4_t* out);
// 1 when text (null matches everything) is a case-insensitive prefix of the
// name of entry index.
int SsStatNameMatch(const char* text, int index);
// Name of entry index, "Non-existent" for an index outside the table.
const char* SsStatName(int index);
// Flag of entry index (1 for gauges, 0 for counts).
int SsStatFlag(int index);
