// ssdebug: assertions, internal errors, the fatal exit, protected calls,
// the error log, console and trace printing, trace options, start-up and
// statistics (see ssdebug.h).
#include "services/ssdebug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/sscputst.h"
#include "services/ssenv.h"
#include "services/ssmem.h"
#include "services/ssmsglog.h"
#include "services/sssysres.h"
#include "services/ssthread.h"
#include "services/sstime.h"

#ifndef TAV_VERSION
#error "TAV_VERSION must be set by the build"
#endif

// Carries failures and trace text for the whole process over shared globals. A failed assertion
// composes a report, and SsDbgFatalExit then either throws to the innermost SsDbgCatchCall or logs
// and shows the text, runs the exit callbacks and leaves through SsExit. The leveled and forced
// printers meet in vprint_level, which reads the settings that apply_options parses from SS_DEBUG
// or a caller's text. The once-flags are set before the work they guard, so a failure inside that
// work moves on instead of starting it again.
int ss_debug_level = 0;
ss_uint4_t ss_stat[SS_STAT_COUNT];

namespace {

// ------------------------------------------------------------ process state

// Process-wide: the fatal exit, its protectors and the trace serve the whole
// process and are reached from code that holds no database or load.

constexpr const char* error_log_name = "taverror.out";
constexpr const char* error_bak_name = "taverror.bak";
constexpr long error_log_limit = 1048576;
constexpr int report_size = 1024;
constexpr int max_log_name = 253;

SsDbgErrorFuncT error_func = SsDbgShowText;
SsDbgErrorFuncT error_hook = nullptr;
const char* protocol_name = nullptr;
const char* app_title = "TAVRO Application Error";

// Trace settings.
bool opt_display = true;
bool opt_stderr = false;
bool opt_thread = false;
bool opt_log = false;
bool opt_flush = false;
bool opt_pause = false;
bool opt_nocheck = false;
long log_limit = 100000;
char log_name[max_log_name + 1] = "ssdebug.out";
SsMsgLogT* trace_log = nullptr;

struct name_entry_t {
    char* text;
    int len;
};

// A growable list of name entries (grown by 10).
struct name_list_t {
    name_entry_t* entries;
    int count;
    int size;
};
name_list_t filter_list = {nullptr, 0, 0};
name_list_t level_list = {nullptr, 0, 0};
int level_list_level = 0;

// Catch levels of protected calls, and the depth of no-throw scopes inside
// which a fatal exit never returns to a protector.
int catch_level = 0;
int nothrow_depth = 0;

// A fatal exit now returns to the innermost protector: one is active, no
// no-throw scope is open, and no other exception is unwinding (a throw then
// would end the process without a report).
bool unwind_to_protector() {
    return catch_level > 0 && nothrow_depth == 0 && std::uncaught_exceptions() == 0;
}

// Exit callbacks, a stack.
struct exit_node_t {
    void (*fn)(void);
    exit_node_t* next;
};
exit_node_t* exit_funcs = nullptr;

// Once-flags.
bool ss_debug_env_done = false;
bool report_done = false;
bool fatal_shown = false;
bool terminating = false;
bool global_init_done = false;

// Thrown by the fatal exit inside a protected call; caught by the protector
// of that level.
struct catch_unwind_t {
    int level;
};

// ---------------------------------------------------------- small helpers

void list_clear(name_list_t& l) {
    for (int i = 0; i < l.count; i++) SsMemFree(l.entries[i].text);
    l.count = 0;
}

void list_add(name_list_t& l, const char* s, int len) {
    // An empty name would match every file in list_match, as a compare of zero characters
    // succeeds, so it is dropped: "/FIL:a,,b" stores a and b.
    if (len <= 0) return;
    if (l.count == l.size) {
        int nsize = l.size + 10;
        l.entries = static_cast<name_entry_t*>(
            SsMemRealloc(l.entries, static_cast<std::size_t>(nsize) * sizeof(name_entry_t)));
        l.size = nsize;
    }
    // The name is copied with its own NUL because s points into the option text, where the name
    // ends at a separator.
    char* t = static_cast<char*>(SsMemAlloc(static_cast<std::size_t>(len) + 1));
    std::memcpy(t, s, static_cast<std::size_t>(len));
    t[len] = '\0';
    l.entries[l.count].text = t;
    l.entries[l.count].len = len;
    l.count++;
}

const name_entry_t* list_match(const name_list_t& l, const char* file) {
    for (int i = 0; i < l.count; i++) {
        // The entry's length bounds the compare, so the entry "ssf" matches "SSFILE.C", while a
        // file name shorter than the entry fails at its NUL.
        if (strncasecmp(l.entries[i].text, file, static_cast<std::size_t>(l.entries[i].len)) == 0) {
            return &l.entries[i];
        }
    }
    return nullptr;
}

bool is_line_end(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

// Position just after the ':' that follows the option word at opt, or null
// when another option ('/') or the end comes first.
const char* option_value(const char* opt) {
    // Steps over the option's own '/', which would otherwise end the scan at once. Letters after
    // the option word are passed over too: "/LIMIT:500" found through "/LIM" yields "500".
    const char* p = opt + 1;
    while (*p != '\0' && *p != ':' && *p != '/') p++;
    return *p == ':' ? p + 1 : nullptr;
}

bool option_number(const char* opt, long* out) {
    const char* v = option_value(opt);
    if (v == nullptr) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so it has to be
    // zero beforehand. A value with no digits or out of range leaves *out unchanged; "/LEV:3/THR"
    // gives 3 because parsing stops at the '/'.
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (end == v || errno != 0) return false;
    *out = n;
    return true;
}

void close_trace_log() {
    if (trace_log != nullptr) {
        SsMsgLogClose(trace_log);
        trace_log = nullptr;
    }
}

void open_trace_log() {
    // An open log stays as it is, so a new name or limit takes effect only after close_trace_log.
    if (trace_log == nullptr) trace_log = SsMsgLogOpen(log_name, log_limit);
}

std::FILE* console() {
    return opt_stderr ? stderr : stdout;
}

void apply_options(const char* text) {
    if (text == nullptr) return;
    // Only a text equal to "/DON" comes here. It leaves opt_log set, so the next line bound for
    // the log opens it again.
    if (std::strcmp(text, "/DON") == 0) {
        close_trace_log();
        return;
    }
    const char* p;
    // 1. Source-file filter.
    if ((p = SsDbgFindOption(text, "/FIL")) != nullptr) {
        const char* v = option_value(p);
        if (v != nullptr) {
            // The old filter goes before the new names are read, so "/FIL:" with no names leaves
            // an empty list and SsDbgFileOk then accepts every file.
            list_clear(filter_list);
            const char* s = v;
            while (true) {
                const char* e = s;
                while (!is_line_end(*e) && *e != '/' && *e != ',' && *e != ';') e++;
                list_add(filter_list, s, static_cast<int>(e - s));
                if (*e != ',' && *e != ';') break;
                s = e + 1;
            }
        }
    }
    // 2. Per-file trace level.
    if ((p = SsDbgFindOption(text, "/TRI")) != nullptr) {
        const char* v = option_value(p);
        if (v != nullptr) {
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            // Without digits the level and the list stay as they were. "/TRI:3:ssfile,ssmem"
            // stores level 3 and adds two names for SsDbgCheckFileLevel; only ',' separates names
            // here.
            if (end != v) {
                level_list_level = static_cast<int>(n);
                if (*end == ':') {
                    const char* s = end + 1;
                    while (true) {
                        const char* e = s;
                        while (!is_line_end(*e) && *e != '/' && *e != ',') e++;
                        list_add(level_list, s, static_cast<int>(e - s));
                        if (*e != ',') break;
                        s = e + 1;
                    }
                }
            }
        }
    }
    long n;
    // 3-4. Trace log limit.
    if ((p = SsDbgFindOption(text, "/LIM")) != nullptr && option_number(p, &n)) log_limit = n;
    if (SsDbgFindOption(text, "/UNL") != nullptr) log_limit = 0;
    // 5-6. Trace log.
    if ((p = SsDbgFindOption(text, "/LOG")) != nullptr) {
        SsDbgSetLogName(p);
        opt_log = true;
        open_trace_log();
    }
    if (SsDbgFindOption(text, "/NOL") != nullptr) {
        opt_log = false;
        close_trace_log();
    }
    // 7. Flush; pause and no-check are accepted and read by nothing.
    if (SsDbgFindOption(text, "/FLU") != nullptr) opt_flush = true;
    if (SsDbgFindOption(text, "/PAU") != nullptr) opt_pause = true;
    if (SsDbgFindOption(text, "/NOC") != nullptr) opt_nocheck = true;
    // 8. Display.
    if (SsDbgFindOption(text, "/DIS") != nullptr) opt_display = true;
    if (SsDbgFindOption(text, "/NOD") != nullptr) opt_display = false;
    // 9. Standard error.
    if (SsDbgFindOption(text, "/STDERR") != nullptr) opt_stderr = true;
    // 10. Thread prefix.
    if (SsDbgFindOption(text, "/THR") != nullptr) opt_thread = true;
    if (SsDbgFindOption(text, "/NOT") != nullptr) opt_thread = false;
    // 11. Level.
    if ((p = SsDbgFindOption(text, "/LEV")) != nullptr && option_number(p, &n)) {
        ss_debug_level = static_cast<int>(n);
    }
}

void apply_env_once() {
    if (ss_debug_env_done) return;
    ss_debug_env_done = true;
    const char* env = std::getenv("SS_DEBUG");
    if (env != nullptr) apply_options(env);
}

// Sends one line to the console, the trace log or both. Forced lines reach the console even after
// /NOD, but the log only when opt_log is set. Each output formats from its own va_copy, because
// vfprintf and vsnprintf use up the list they are given.
void vprint_level(int level, int forced, const char* fmt, va_list args) {
    // A forced line (every user message) is printed whatever the level,
    // even one set below 0.
    if (!forced && ss_debug_level < level) return;
    if (!forced && !opt_display && !opt_log) return;
    // The prefix is kept apart from the caller's format, so the format is
    // never cut and always meets its own arguments.
    char prefix[64];
    int plen = 0;
    if (opt_thread) plen = std::snprintf(prefix, sizeof(prefix), "%2d:", SsThrGetId());
    // Indents four spaces for each level above 1: level 3 runs the loop twice for 8 spaces, levels
    // 0 and 1 add none. The bound keeps room for the NUL in the 64 bytes.
    for (int l = 1; l < level && plen + 4 < static_cast<int>(sizeof(prefix)); l++) {
        std::memcpy(prefix + plen, "    ", 4);
        plen += 4;
    }
    prefix[plen] = '\0';
    if (forced || opt_display) {
        std::FILE* out = console();
        va_list ap;
        va_copy(ap, args);
        std::fputs(prefix, out);
        std::vfprintf(out, fmt, ap);
        va_end(ap);
    }
    if (opt_log) {
        // Opens the log on demand, for example after "/DON" closed it; if it cannot be opened, the
        // log copy of the line is dropped.
        open_trace_log();
        if (trace_log != nullptr) {
            char line[SS_MSGLOG_LINELEN];
            va_list ap;
            va_copy(ap, args);
            std::memcpy(line, prefix, static_cast<std::size_t>(plen) + 1);
            std::vsnprintf(line + plen, sizeof(line) - static_cast<std::size_t>(plen), fmt, ap);
            va_end(ap);
            // The composed line goes in as an argument, since a '%' brought in by the caller's
            // values must not be read as a format.
            SsMsgLogPrintf(trace_log, "%s", line);
            if (opt_flush) SsMsgLogFlush(trace_log);
        }
    }
}

// Composes the internal-error report into buf.
void compose_report(char* buf, const char* fmt, va_list args) {
    static const char header[] = "TAVRO internal error, please report the following information:\n";
    // The version lines take at most half the report, so the message
    // always has room.
    char tail[report_size / 2];
    int tlen = std::snprintf(tail, sizeof(tail), "Version: %s\nOperating system: %s\n",
                             SsGetVersion(), SsEnvOsName());
    // snprintf returns the length it wanted, so a tlen of sizeof(tail) or more means the tail is
    // already full and tail + tlen would lie outside it.
    if (protocol_name != nullptr && tlen >= 0 && tlen < static_cast<int>(sizeof(tail))) {
        std::snprintf(tail + tlen, sizeof(tail) - static_cast<std::size_t>(tlen),
                      "Communication protocol: %s\n", protocol_name);
    }
    std::size_t hlen = sizeof(header) - 1;
    std::size_t taillen = std::strlen(tail);
    // Room for the message: the whole report, its newline and the NUL fit in
    // report_size bytes.
    std::size_t room = report_size - hlen - taillen - 1;
    char msg[report_size];
    // vsnprintf writes at most room - 1 characters. With the 63-character header and a
    // 60-character tail, room is 900: 63 + 899 + 1 newline + 60 + 1 NUL is exactly 1024.
    std::vsnprintf(msg, room, fmt, args);
    std::size_t mlen = std::strlen(msg);
    std::memcpy(buf, header, hlen);
    std::memcpy(buf + hlen, msg, mlen);
    std::size_t pos = hlen + mlen;
    if (mlen == 0 || msg[mlen - 1] != '\n') buf[pos++] = '\n';
    std::memcpy(buf + pos, tail, taillen + 1);
}

void run_exit_funcs() {
    while (exit_funcs != nullptr) {
        exit_node_t* n = exit_funcs;
        // The node is unlinked and freed before its callback runs, so a callback that ends the
        // process again cannot be run twice, and one that registers another callback has it run
        // next.
        exit_funcs = n->next;
        void (*fn)(void) = n->fn;
        SsMemFree(n);
        fn();
    }
}

struct stat_name_t {
    const char* name;
    int flag;
};

// Entries stand in the order of the SS_STAT_ enum, because a counter's index is also its index
// here: 7 is SS_STAT_CACHEREAD and "Cache read". A new counter needs its name at the same position
// and a larger SS_STAT_COUNT; the last entry is the terminator.
constexpr stat_name_t stat_names[SS_STAT_COUNT] = {
    {"File open", 0}, {"File read", 0}, {"File write", 0}, {"File append", 0},
    {"File flush", 0}, {"File lock", 0}, {"Cache find", 0}, {"Cache read", 0},
    {"Cache write", 0}, {"Cache prefetch", 0}, {"Cache preflush", 0}, {"RPC messages", 0},
    {"RPC read", 0}, {"RPC write", 0}, {"Com sel empty", 0}, {"Com sel found", 0},
    {"SQL prepare", 0}, {"SQL execute", 0}, {"SQL fetch", 0}, {"Trans commit", 0},
    {"Trans abort", 0}, {"Trans rollback", 0}, {"Trans readonly", 0}, {"Trans buf", 1},
    {"Trans validate", 1}, {"Trans active", 1}, {"Ind write", 0}, {"Ind nomrg write", 1},
    {"Log write", 0}, {"Log file write", 0}, {"Log nocp write", 1}, {"Log size", 1},
    {"Search active", 1}, {"Db size", 1}, {"Db free size", 1}, {"Mem size", 1},
    {"", 1},
};

}  // namespace

// ----------------------------------------------------------------- assertions

void SsAssertFail(const char* file, int line) {
    SsDbgInternalError("Assertion failure: file %s, line %d\n", file, line);
}

void SsAssertFailCode(const char* file, int line, int code) {
    char text[80];
    std::snprintf(text, sizeof(text), "Assertion failure: file %s, line %d\nCode: %d\n", file, line,
                  code);
    SsDbgInternalError("%s", text);
}

// ------------------------------------------------- internal errors and exits

void SsDbgInternalError(const char* fmt, ...) {
    static char report[report_size];
    va_list ap;
    va_start(ap, fmt);
    if (unwind_to_protector()) {
        // A failure under a protector gets its own full report each time;
        // the once-only report belongs to the process exit.
        char local[report_size];
        compose_report(local, fmt, ap);
        va_end(ap);
        SsDbgFatalExit(local);
    }
    const char* text = "";
    if (!report_done) {
        report_done = true;
        compose_report(report, fmt, ap);
        text = report;
    }
    va_end(ap);
    SsDbgFatalExit(text);
}

void SsDbgFatalExit(const char* text) {
    if (unwind_to_protector()) {
        SsDbgErrorLog(text);
        // The exception carries the current level, which is the innermost protector's own
        // my_level. The fatal_shown flag stays untouched, so a later exit of the process can still
        // show its text.
        throw catch_unwind_t{catch_level};
    }
    if (!fatal_shown) {
        fatal_shown = true;
        SsDbgErrorShow(text);
        SsDbgShowHook(0);
    }
    SsDbgTerminate();
}

void SsDbgTerminate() {
    // A callback that fails comes back here with the flag set; the callbacks still on the stack
    // are then skipped and the process goes on to exit.
    if (!terminating) {
        terminating = true;
        run_exit_funcs();
    }
    std::fflush(stderr);
    std::fflush(stdout);
    // Trace lines above level 0 stop here, before the log is closed; with opt_log set, one printed
    // later by the exit code would open it again.
    ss_debug_level = 0;
    close_trace_log();
    SsExit(3);
}

void SsExit(int status) {
    static bool exiting = false;
    std::fflush(stdout);
    std::fflush(stderr);
    if (exiting) {
        // An exit requested while the process is already exiting (from a
        // cleanup or an at-exit handler): exit must not run twice.
        _exit(status);
    }
    // Set before the hook and the cleanup, so that an exit requested from inside them takes the
    // _exit path above.
    exiting = true;
    SsDbgExitHook();
    // std::exit runs SsDbgAtExit when it is registered, so the cleanup is called a second time
    // from there and has to accept that.
    SsSysResCleanup();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

void SsDbgAtExit() {
    SsSysResCleanup();
}

void SsDbgAddExitFunc(void (*fn)(void)) {
    exit_node_t* n = static_cast<exit_node_t*>(SsMemAlloc(sizeof(exit_node_t)));
    n->fn = fn;
    n->next = exit_funcs;
    exit_funcs = n;
}

// ----------------------------------------------------------- protected calls

int SsDbgCatchCall(void (*fn)(void* ctx), void* ctx) {
    // The check comes before the level is raised, so an eleventh nested call fails at level 10 and
    // normally unwinds to the tenth protector, which returns 0.
    ss_assert(catch_level < SS_DBG_MAXCATCHLEVEL);
    const int my_level = ++catch_level;
    try {
        fn(ctx);
    } catch (const catch_unwind_t& u) {
        // The level is put back on every path out, before any rethrow, so the next protector
        // outwards finds the level it raised. With calls at levels 1 and 2, a failure in the inner
        // one throws level 2; the inner call returns 0 and leaves catch_level at 1.
        catch_level = my_level - 1;
        if (u.level != my_level) throw;
        return 0;
    } catch (...) {
        // Any other exception passes through unchanged; only the level is restored, since a stale
        // one would make unwind_to_protector report a protector that has already gone.
        catch_level = my_level - 1;
        throw;
    }
    catch_level = my_level - 1;
    return 1;
}

int SsDbgGetCatchLevel() {
    return catch_level;
}

void SsDbgNoThrowEnter() noexcept {
    nothrow_depth++;
}

void SsDbgNoThrowLeave() noexcept {
    nothrow_depth--;
}

// ------------------------------------------------------ error log and display

int SsDbgErrorLog(const char* text) {
    struct stat st;
    // A missing file makes stat fail and skips the rotation. A file of exactly 1048576 bytes still
    // grows; at one byte more it replaces the backup, and fopen then starts a new file.
    if (stat(error_log_name, &st) == 0 && st.st_size > error_log_limit) {
        std::remove(error_bak_name);
        std::rename(error_log_name, error_bak_name);
    }
    std::FILE* fp = std::fopen(error_log_name, "a");
    if (fp == nullptr) return 0;
    std::fputs(SsCtime(SsTime(nullptr)), fp);
    std::fputs(text, fp);
    std::fputs("\n", fp);
    std::fflush(fp);
    std::fclose(fp);
    return 1;
}

void SsDbgShowText(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void SsDbgErrorShow(const char* text) {
    SsDbgErrorLog(text);
    if (error_func != nullptr) {
        error_func(text);
    } else {
        std::fprintf(stdout, "%s\n", text);
        std::fflush(stdout);
    }
}

void SsDbgShowFileLine(const char* fmt, const char* file, int line) {
    char text[256];
    std::snprintf(text, sizeof(text), fmt, file, line);
    SsDbgErrorShow(text);
}

void SsDbgErrorPrintf(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    SsDbgErrorLog(text);
    if (error_hook != nullptr) error_hook(text);
}

int SsLogPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The copy is taken before the first vfprintf uses up ap, and is ended on both ways out.
    va_copy(ap2, ap);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::FILE* fp = std::fopen("ssdebug.log", "a");
    if (fp == nullptr) {
        va_end(ap2);
        return 0;
    }
    std::vfprintf(fp, fmt, ap2);
    va_end(ap2);
    std::fclose(fp);
    return 1;
}

SsDbgErrorFuncT SsDbgSetErrorFunc(SsDbgErrorFuncT fn) {
    SsDbgErrorFuncT old = error_func;
    error_func = fn;
    return old;
}

void SsDbgSetErrorHook(SsDbgErrorFuncT fn) {
    error_hook = fn;
}

void SsDbgSetProtocol(const char* name) {
    // Only the pointer is kept, and compose_report reads it at failure time, so the string has to
    // stay alive.
    protocol_name = name;
}

void SsDbgSetAppTitle(const char* title) {
    app_title = title;
}

const char* SsDbgGetAppTitle() {
    return app_title;
}

const char* SsGetVersion() {
    static char version[32];
    if (version[0] == '\0') std::snprintf(version, sizeof(version), "%s", TAV_VERSION);
    return version;
}

// ------------------------------------------------------- console and trace

void SsDbgVPrintfLevel(int level, int forced, const char* fmt, va_list args) {
    vprint_level(level, forced, fmt, args);
}

void SsPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_level(0, 1, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void SsDbgPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_level(0, 0, fmt, ap);
    va_end(ap);
}

#define SS_DBG_PRINTF_N(name, level)      \
    int name(const char* fmt, ...) {      \
        va_list ap;                       \
        va_start(ap, fmt);                \
        vprint_level(level, 0, fmt, ap);  \
        va_end(ap);                       \
        return 1;                         \
    }
SS_DBG_PRINTF_N(SsDbgPrintf1, 1)
SS_DBG_PRINTF_N(SsDbgPrintf2, 2)
SS_DBG_PRINTF_N(SsDbgPrintf3, 3)
SS_DBG_PRINTF_N(SsDbgPrintf4, 4)
#undef SS_DBG_PRINTF_N

void SsFPrintf(std::FILE* stream, const char* fmt, ...) {
    if (stream == SS_FPRINTF_DISCARD) return;
    va_list ap;
    va_start(ap, fmt);
    if (stream == nullptr) {
        vprint_level(0, 1, fmt, ap);
    } else {
        std::vfprintf(stream, fmt, ap);
    }
    va_end(ap);
}

void SsDbgVPrintf(const char* fmt, va_list args) {
    std::vfprintf(stdout, fmt, args);
}

void SsDbgVFPrintf(std::FILE* stream, const char* fmt, va_list args) {
    std::vfprintf(stream, fmt, args);
}

void SsDbgFlush() {
    if (trace_log != nullptr) SsMsgLogFlush(trace_log);
}

int SsDbgFileOk(const char* file) {
    if (filter_list.count == 0) return 1;
    return list_match(filter_list, file) != nullptr ? 1 : 0;
}

void SsDbgCheckFileLevel(const char* file) {
    if (list_match(level_list, file) != nullptr) {
        int tmp = ss_debug_level;
        // The two levels trade places, so calls work in pairs: with trace level 0 and file level
        // 3, the first call sets 3 and keeps 0, and the second call for a matching file brings 0
        // back.
        ss_debug_level = level_list_level;
        level_list_level = tmp;
    }
}

// --------------------------------------------------- options and start-up

const char* SsDbgSetOptions(const char* text) {
    apply_env_once();
    apply_options(text);
    return text != nullptr ? SsDbgFindOption(text, "/SEM") : nullptr;
}

void SsDbgSetLogName(const char* position) {
    const char* v = option_value(position);
    if (v == nullptr) return;
    char name[max_log_name + 2];
    if (*v == '\'' || *v == '"') {
        // A quoted name may hold '/'; an unclosed quote leaves the name as it was.
        const char* close = std::strchr(v + 1, *v);
        // "/LOG:'a/b.out'" gives length 7 and the name a/b.out. An empty or too long name leaves
        // the current one.
        if (close == nullptr) return;
        std::size_t len = static_cast<std::size_t>(close - (v + 1));
        if (len == 0 || len > max_log_name) return;
        std::memcpy(name, v + 1, len);
        name[len] = '\0';
    } else {
        const char* e = v;
        while (!is_line_end(*e) && *e != '/') e++;
        std::size_t len = static_cast<std::size_t>(e - v);
        if (len == 0 || len > max_log_name) return;
        std::memcpy(name, v, len);
        name[len] = '\0';
    }
    SsDbgSetLogFileName(name);
}

void SsDbgSetLogFileName(const char* name) {
    if (name == nullptr || std::strlen(name) > max_log_name) return;
    std::snprintf(log_name, sizeof(log_name), "%s", name);
}

const char* SsDbgFindOption(const char* text, const char* word) {
    if (text == nullptr || word == nullptr) return nullptr;
    return std::strstr(text, word);
}

void SsDbgInit() {
    SsGlobalInit();
    apply_env_once();
}

void SsDbgInitDaemon() {
    SsGlobalInit();
    if (!ss_debug_env_done) {
        // The daemon's default name goes in before SS_DEBUG is applied, so a /LOG name given there
        // still wins. If SS_DEBUG was applied earlier, the name is left alone.
        SsDbgSetLogFileName("ssdebugd.out");
        SsDbgInit();
    }
}

void SsDbgNoop() {}
void SsDbgShowHook(int) {}
void SsDbgExitHook() {}

void SsGlobalInit() {
    if (global_init_done) return;
    global_init_done = true;
    // The resource setup precedes the at-exit registration, and both precede the self tests,
    // because a failed test takes the fatal exit and SsExit then calls SsSysResCleanup.
    SsSysResInit();
    std::atexit(SsDbgAtExit);
    SsThrInit();
    SsGlobalInitHook();
    SsCpuTest();
    (void)opt_pause;
    (void)opt_nocheck;
}

// ---------------------------------------------------------------- statistics

void SsStatCopy(ss_uint4_t* out) {
    std::memcpy(out, ss_stat, sizeof(ss_stat));
}

int SsStatNameMatch(const char* text, int index) {
    if (text == nullptr) return 1;
    const char* name = SsStatName(index);
    std::size_t n = std::strlen(text);
    // With the text "cache" the entries 6 to 10 match. An index outside the table is compared
    // against "Non-existent".
    return strncasecmp(text, name, n) == 0 && std::strlen(name) >= n ? 1 : 0;
}

const char* SsStatName(int index) {
    if (index < 0 || index >= SS_STAT_COUNT) return "Non-existent";
    return stat_names[index].name;
}

int SsStatFlag(int index) {
    if (index < 0 || index >= SS_STAT_COUNT) return 0;
    return stat_names[index].flag;
}
