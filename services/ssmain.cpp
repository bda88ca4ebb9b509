// ssmain: the process entry `main` and the test log (entries in tavlux.log,
// run-time history in tavlux.tdb; the line format is described in ssmain.h).
#include "services/ssmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssfile.h"
#include "services/ssmem.h"
#include "services/ssthread.h"
#include "services/sstime.h"
#include "services/su0chcvt.h"
#include "services/su0gtopt.h"

namespace {

char* testlog_path = nullptr;                    // none: the test log is inactive
char  testlog_name[SS_TESTLOG_NAMEMAX + 1];
char  testlog_errtext[SS_TESTLOG_ERRMAX + 1];
long  testlog_start = 0;
bool  testlog_writing = false;                   // guards against re-entry from the fatal exit

// Appends text to buf (capacity cap including the zero), cutting at the end.
void append_cut(char* buf, std::size_t cap, const char* text) {
    std::size_t len = std::strlen(buf);
    std::size_t n = std::strlen(text);
    if (len + n > cap - 1) {
        n = cap - 1 - len;
    }
    std::memcpy(buf + len, text, n);
    buf[len + n] = 0;
}

// envvar's directory + separator + "tav" + platform + ext, or the error exit.
char* testlog_filename(const char* envvar, const char* ext) {
    const char* dir = std::getenv(envvar);
    if (dir == nullptr || dir[0] == 0) {
        SsPrintf("Testlog error: %s not properly set\n", envvar);
        SsExit(-1);
    }
    std::size_t dlen = std::strlen(dir);
    std::size_t size = dlen + 1 + 3 + std::strlen(SS_TESTLOG_PLATFORM) + std::strlen(ext) + 1;
    char* name = static_cast<char*>(SsMemAlloc(size));
    std::memcpy(name, dir, dlen + 1);
    if (dir[dlen - 1] != '/' && dir[dlen - 1] != '\\') {
        std::strcat(name, "/");
    }
    ss_testlog_addprefix(name);
    std::strcat(name, ext);
    return name;
}

// Reads one whole line (with its newline, if any) into *buf, growing it.
// Returns the length, or -1 at the end of the file.
long read_line(std::FILE* f, char** buf, std::size_t* cap) {
    std::size_t len = 0;
    for (;;) {
        if (len + 2 > *cap) {
            *cap = (*cap < 160) ? 160 : *cap * 2;
            *buf = static_cast<char*>(SsMemRealloc(*buf, *cap));
        }
        int c = std::fgetc(f);
        if (c == EOF) {
            break;
        }
        (*buf)[len++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    (*buf)[len] = 0;
    return (len == 0) ? -1 : static_cast<long>(len);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The test name as the log shows it: '_' as a blank.
void shown_name(char* out) {
    std::strcpy(out, testlog_name);
    for (char* p = out; *p != 0; p++) {
        if (*p == '_') {
            *p = ' ';
        }
    }
}

long labs_long(long v) {
    return v < 0 ? -v : v;
}

}  // namespace

int main(int argc, char* argv[]) {
    SsStartHook();
    ss_testlog_init(argv);
    int rc = mq_main(argc, argv);
    ss_testlog_write(rc);
    return rc;
}

void ss_testlog_init(char* argv[]) {
    if (std::getenv("TAVMAKELOG") == nullptr) {
        return;
    }
    SsDbgInit();
    testlog_path = ss_testlog_logname();
    ss_testlog_settestname(argv);
    SsDbgAddExitFunc(ss_testlog_atexit);
    SsDbgSetErrorFunc(ss_testlog_errorfunc);
    testlog_start = static_cast<long>(SsTime(nullptr));
}

char* ss_testlog_logname(void) {
    return testlog_filename("SSLOGFILEPATH", ".log");
}

char* ss_testlog_tdbname(void) {
    return testlog_filename("SSEXECTIMESPATH", ".tdb");
}

char* ss_testlog_tmpname(void) {
    char* name = ss_testlog_tdbname();
    std::size_t len = std::strlen(name);
    ss_assert(len >= 3);
    std::memcpy(name + len - 3, "BDT", 3);
    return name;
}

void ss_testlog_addprefix(char* buf) {
    std::strcat(buf, "tav");
    std::strcat(buf, SS_TESTLOG_PLATFORM);
}

const char* ss_testlog_basename(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != 0; p++) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

void ss_testlog_cutext(char* name) {
    char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
        return;
    }
    for (const char* p = dot; *p != 0; p++) {
        if (*p == '/' || *p == '\\') {
            return;
        }
    }
    *dot = 0;
}

void ss_testlog_settestname(char* argv[]) {
    testlog_name[0] = 0;
    if (argv == nullptr || argv[0] == nullptr) {
        return;
    }
    int argc = 0;
    while (argv[argc] != nullptr) {
        argc++;
    }
    // The password is the next-to-last of the positional arguments that
    // follow the options; it is never written to the test log.
    int password = -1;
    {
        su_getopt_t go;
        su_getopt_initobj(&go);
        while (su_getopt_obj(&go, argc, argv, mq_optstring) != -1) {
        }
        if (argc - su_getopt_optind(&go) >= 3) {
            password = argc - 2;
        }
    }
    append_cut(testlog_name, sizeof(testlog_name), ss_testlog_basename(argv[0]));
    ss_testlog_cutext(testlog_name);
    for (int i = 1; i < argc; i++) {
        append_cut(testlog_name, sizeof(testlog_name), "_");
        append_cut(testlog_name, sizeof(testlog_name), (i == password) ? "x" : argv[i]);
    }
    SsStrlwr(testlog_name);
    for (char* p = testlog_name; *p != 0; p++) {
        if (is_space(*p)) {
            *p = '_';
        }
    }
}

const char* ss_testlog_gettestname(void) {
    return testlog_name;
}

void ss_testlog_errorfunc(const char* text) {
    testlog_errtext[0] = 0;
    append_cut(testlog_errtext, sizeof(testlog_errtext), text != nullptr ? text : "");
    SsPrintf("%s", text != nullptr ? text : "");
}

void ss_testlog_atexit(void) {
    ss_testlog_write(3);
}

// The entry: a failed run (status not 0, the fatal exit passes 3) writes
//     <name with blanks>\nstatus:\tASSERT\n<saved error text>\n
// A passed run updates the history and writes nothing, unless TAVLOGALL is
// set; then it writes
//     test:\t<name>\ntime:\tlast:<s> prev:<s>,avg:<s>\nstatus:\tOK\n
// (or status:\tCHECK TIME for a marked run more than 2 s off).  With
// TAVLOGALL every entry ends with an empty line.
void ss_testlog_write(int status) {
    if (testlog_path == nullptr || testlog_writing) {
        return;
    }
    testlog_writing = true;
    std::FILE* f = std::fopen(testlog_path, std::getenv("TAVNONSTOP") != nullptr ? "w+" : "a+");
    if (f == nullptr) {
        SsPrintf("Cannot open testlog '%s'\n", testlog_path);
        SsPrintf("Check that SSLOGFILEPATH and SSEXECTIMESPATH are properly set\n");
        SsExit(-1);
    }
    bool logall = std::getenv("TAVLOGALL") != nullptr;
    char shown[SS_TESTLOG_NAMEMAX + 1];
    shown_name(shown);
    if (status != 0) {
        std::fprintf(f, "%s\n", shown);
        std::fputs("status:\tASSERT\n", f);
        std::fprintf(f, "%s\n", testlog_errtext);
    } else {
        long elapsed = static_cast<long>(SsTime(nullptr)) - testlog_start;
        long avg = 0;
        long prev = 0;
        int marked = ss_testlog_exectime(elapsed, &avg, &prev);
        if (!logall) {
            std::fclose(f);
            SsExit(0);
        }
        std::fprintf(f, "test:\t%s\n", shown);
        std::fprintf(f, "time:\tlast:%ld prev:%ld,avg:%ld\n", elapsed, prev, avg);
        if (marked && (labs_long(elapsed - avg) > 2 || labs_long(elapsed - prev) > 2)) {
            std::fputs("status:\tCHECK TIME\n", f);
        } else {
            std::fputs("status:\tOK\n", f);
        }
    }
    if (logall) {
        std::fputs("\n", f);
    }
    std::fclose(f);
    SsExit(0);
}

std::size_t ss_testlog_parsetimes(const char* line, long* t1, long* t2, long* t3, long* t4) {
    std::size_t namelen = 0;
    while (line[namelen] != 0 && !is_space(line[namelen])) {
        namelen++;
    }
    long* out[4] = {t1, t2, t3, t4};
    const char* p = line + namelen;
    for (long* t : out) {
        *t = 0;
        if (*p == 0 || *p == '\n') {
            continue;
        }
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) {
            p = "";
            continue;
        }
        *t = v;
        p = end;
    }
    return namelen;
}

// Reports on the console that the execution-time file (or its temporary
// copy) name could not be read or written; the history is then left as it
// was.
static void exectime_failed(const char* what, const char* name) {
    SsPrintf("Testlog error: cannot %s execution-time file '%s'\n", what, name);
}

int ss_testlog_exectime(long elapsed, long* avg, long* prev) {
    *avg = 0;
    *prev = 0;
    char* tdb = ss_testlog_tdbname();
    std::FILE* in = std::fopen(tdb, "r");
    if (in == nullptr) {
        std::FILE* out = std::fopen(tdb, "w");
        bool ok = out != nullptr;
        if (ok) {
            std::fprintf(out, "%s %ld %ld %ld %ld\n", testlog_name, elapsed, elapsed, elapsed, elapsed);
            ok = !std::ferror(out);
            ok = std::fclose(out) == 0 && ok;
        }
        if (!ok) {
            exectime_failed("write", tdb);
            if (out != nullptr) {
                (void)SsFRemove(tdb);  // a cut first line would read as a history
            }
        }
        SsMemFree(tdb);
        return 0;
    }
    // The history is copied to the temporary file with the test's line
    // renewed; only a complete copy replaces it.  Without a temporary file
    // the run is still measured against the history, which stays as it is.
    char* tmp = ss_testlog_tmpname();
    std::FILE* out = std::fopen(tmp, "w");

    int marked = 0;
    bool found = false;
    char* line = nullptr;
    std::size_t cap = 0;
    long len;
    while ((len = read_line(in, &line, &cap)) >= 0) {
        long t1, t2, t3, t4;
        std::size_t namelen = ss_testlog_parsetimes(line, &t1, &t2, &t3, &t4);
        char saved = line[namelen];
        line[namelen] = 0;
        bool mine = SsStrcmp(line, testlog_name) == 0;
        line[namelen] = saved;
        if (!mine) {
            if (out != nullptr) {
                std::fputs(line, out);
                if (line[len - 1] != '\n') {
                    std::fputc('\n', out);
                }
            }
            continue;
        }
        found = true;
        double average = (t1 + t2 + t3 + t4) / 4.0;
        double d = (average != 0.0) ? (average - elapsed) * 100.0 / average
                                    : (0.0 - elapsed) / 1e-50 * 100.0;
        double g = (t4 != 0) ? (elapsed - t4) * 100.0 / static_cast<double>(t4)
                             : elapsed / 1e-50 * 100.0;
        int mark = (d > 20 || d < -20 || g > 20 || g < -20) ? 1 : 0;
        marked |= mark;
        *avg = static_cast<long>(average);
        *prev = t4;
        if (out != nullptr) {
            std::fprintf(out, "%s %ld %ld %ld %ld %s\n", testlog_name, t2, t3, t4, elapsed,
                         mark ? "NOTE !!!!" : "");
        }
    }
    SsMemFree(line);
    bool read_ok = !std::ferror(in);
    std::fclose(in);
    if (out == nullptr) {
        exectime_failed("write", tmp);
    } else {
        if (!found) {
            std::fprintf(out, "%s %ld %ld %ld %ld\n", testlog_name, elapsed, elapsed, elapsed, elapsed);
        }
        bool ok = !std::ferror(out);
        ok = std::fclose(out) == 0 && ok;
        if (!read_ok) {
            // A copy of a history that could not be read whole would lose
            // the other tests' lines.
            exectime_failed("read", tdb);
            (void)SsFRemove(tmp);
        } else if (!ok) {
            exectime_failed("write", tmp);
            (void)SsFRemove(tmp);
        } else if (!SsFRename(tmp, tdb)) {
            // The new history replaces the old one in one step, or not at all.
            exectime_failed("write", tdb);
            (void)SsFRemove(tmp);
        }
    }
    SsMemFree(tmp);
    SsMemFree(tdb);
    return marked;
}
