// ssmsglog: message logs (see ssmsglog.h).
#include "services/ssmsglog.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "services/ssenv.h"
#include "services/ssmem.h"
#include "services/sstime.h"

namespace {

// Appends text to log files whose size is checked now and then and which are moved aside once they
// reach their limit. Formatted writes build a line in the log's own buffer and pass it to the
// plain write, which runs the periodic size check before the text goes out. The handle is counted:
// opening gives one reference, linking adds one, and closing frees the log when the last one goes.
// One process-wide pointer holds the shared trace log and is cleared when that log is freed.
constexpr const char* trace_log_name = "tavtrace.out";
constexpr long trace_log_limit = 1000000;

SsMsgLogT* trace_log = nullptr;

// The separator is 60 dashes in bytes 1 to 60, with newlines at 0 and 61 and the terminator at 62.
void write_header(SsMsgLogT* log) {
    char line[64];
    line[0] = '\n';
    std::memset(line + 1, '-', 60);
    line[61] = '\n';
    line[62] = '\0';
    SsMsgLogPuts(log, line);
    SsMsgLogPuts(log, SsCtime(SsTime(nullptr)));
    SsMsgLogPrintf(log, "Version: %s\nOperating system: %s\n", SsGetVersion(), SsEnvOsName());
}

}  // namespace

int SsMsgLogFOpen(SsMsgLogT* log, const char* mode) {
    log->fp = std::fopen(log->filename, mode);
    return log->fp != nullptr ? 1 : 0;
}

void SsMsgLogFClose(SsMsgLogT* log) {
    if (log->fp != nullptr) {
        std::fclose(log->fp);
        log->fp = nullptr;
    }
}

int SsMsgLogIsClosed(SsMsgLogT* log) {
    return log->fp == nullptr ? 1 : 0;
}

void SsMsgLogFFlush(SsMsgLogT* log) {
    if (log->fp != nullptr) std::fflush(log->fp);
}

long SsMsgLogFSize(SsMsgLogT* log) {
    if (log->fp == nullptr) return 0;
    // Bytes still in the stdio buffer are not in the size fstat reports, so they are flushed
    // first.
    std::fflush(log->fp);
    struct stat st;
    if (fstat(fileno(log->fp), &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

int SsMsgLogRenameBak(const char* name, const char* backup) {
    // The result is ignored because a missing backup is the normal first case; on Windows, rename
    // fails when the target exists.
    std::remove(backup);
    return std::rename(name, backup) == 0 ? 1 : 0;
}

void SsMsgLogBakName(const char* name, char* buf, int size) {
    char tmp[256];
    std::snprintf(tmp, sizeof(tmp), "%s", name);
    std::size_t len = std::strlen(tmp);
    // The dot is searched for only after the last separator, so "a.b/log" becomes "a.b/log.bak"
    // and not "a.bak"; "tavtrace.out" becomes "tavtrace.bak".
    std::size_t start = 0;
    for (std::size_t i = 0; i < len; i++) {
        if (tmp[i] == '/' || tmp[i] == '\\' || tmp[i] == ':') start = i + 1;
    }
    char* dot = std::strrchr(tmp + start, '.');
    if (dot != nullptr) *dot = '\0';
    std::snprintf(buf, static_cast<std::size_t>(size), "%s.bak", tmp);
}

void SsMsgLogBackup(SsMsgLogT* log) {
    char bak[300];
    // The stream is closed before the rename because Windows refuses to rename a file that stdio
    // holds open.
    SsMsgLogFClose(log);
    SsMsgLogBakName(log->filename, bak, sizeof(bak));
    if (SsMsgLogRenameBak(log->filename, bak)) {
        SsMsgLogFOpen(log, "w");
    } else {
        // The old contents stay: never truncate a log that could not be
        // moved aside.
        SsMsgLogFOpen(log, "a+");
    }
}

void SsMsgLogCheckSize(SsMsgLogT* log, int force) {
    // After a real check the next 100 unforced calls only count, and the one after them checks
    // again. A formatted write makes two such calls, one itself and one through SsMsgLogPuts.
    if (!force && log->counter < SS_MSGLOG_CHECKINTERVAL) {
        log->counter++;
        return;
    }
    log->counter = 0;
    if (log->limit == 0) return;
    // A log left closed by a failed reopen goes on to the backup step too, so opening is tried
    // again at each real check. With limit 0 this point is not reached.
    if (log->fp != nullptr && SsMsgLogFSize(log) < log->limit) return;
    SsMsgLogBackup(log);
}

SsMsgLogT* SsMsgLogOpen(const char* filename, long limit) {
    // The zeroed record matters: SsMsgLogVPrintf allocates linebuf only when it finds it null.
    SsMsgLogT* log = static_cast<SsMsgLogT*>(SsMemCalloc(1, sizeof(SsMsgLogT)));
    log->filename = SsMemStrdup(filename);
    log->limit = limit;
    log->counter = 0;
    log->nlink = 1;
    // The forced check comes before the header is written, so a file already at its limit is moved
    // aside and the header lands in the new one.
    if (SsMsgLogFOpen(log, "a+")) SsMsgLogCheckSize(log, 1);
    if (log->fp == nullptr) {
        SsMemFree(log->filename);
        SsMemFree(log);
        return nullptr;
    }
    write_header(log);
    return log;
}

void SsMsgLogLink(SsMsgLogT* log) {
    ss_assert(log != nullptr);
    log->nlink++;
}

void SsMsgLogClose(SsMsgLogT* log) {
    if (log == nullptr) return;
    ss_assert(log->nlink > 0);
    if (--log->nlink > 0) return;
    if (log->fp != nullptr) std::fputs("\n", log->fp);
    SsMsgLogFClose(log);
    // Without this, the next SsMsgLogTraceLog call would link a freed log.
    if (trace_log == log) trace_log = nullptr;
    SsMemFree(log->linebuf);
    SsMemFree(log->filename);
    SsMemFree(log);
}

void SsMsgLogPuts(SsMsgLogT* log, const char* text) {
    ss_assert(log != nullptr);
    SsMsgLogCheckSize(log, 0);
    // After a failed reopen fp is null and the text is dropped.
    if (log->fp != nullptr) std::fputs(text, log->fp);
}

void SsMsgLogPutsChecked(SsMsgLogT* log, const char* text) {
    if (log != nullptr) SsMsgLogPuts(log, text);
}

void SsMsgLogVPrintf(SsMsgLogT* log, int stamp, const char* fmt, va_list args) {
    ss_assert(log != nullptr);
    if (log->linebuf == nullptr) {
        log->linebuf = static_cast<char*>(SsMemCalloc(SS_MSGLOG_LINELEN, 1));
    }
    SsMsgLogCheckSize(log, 0);
    std::size_t used = 0;
    if (stamp) {
        SsTimeStamp(log->linebuf, SS_MSGLOG_LINELEN, SsTime(nullptr));
        used = std::strlen(log->linebuf);
        log->linebuf[used++] = ' ';
        log->linebuf[used] = '\0';
    }
    // The stamp and its space count against the buffer, so at most 3999 characters come out in
    // all.
    std::vsnprintf(log->linebuf + used, SS_MSGLOG_LINELEN - used, fmt, args);
    SsMsgLogPuts(log, log->linebuf);
}

void SsMsgLogVPrintfPlain(SsMsgLogT* log, const char* fmt, va_list args) {
    if (log != nullptr) SsMsgLogVPrintf(log, 0, fmt, args);
}

void SsMsgLogVPrintfTime(SsMsgLogT* log, const char* fmt, va_list args) {
    if (log != nullptr) SsMsgLogVPrintf(log, 1, fmt, args);
}

void SsMsgLogPrintf(SsMsgLogT* log, const char* fmt, ...) {
    if (log == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    SsMsgLogVPrintf(log, 0, fmt, ap);
    va_end(ap);
}

void SsMsgLogPrintfTime(SsMsgLogT* log, const char* fmt, ...) {
    if (log == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    SsMsgLogVPrintf(log, 1, fmt, ap);
    va_end(ap);
}

void SsMsgLogFlush(SsMsgLogT* log) {
    if (log != nullptr) SsMsgLogFFlush(log);
}

SsMsgLogT* SsMsgLogTraceLog() {
    if (trace_log == nullptr) {
        // The reference made by opening belongs to this first caller, so no link is added. A
        // failed open leaves the pointer null, and the next call tries again.
        trace_log = SsMsgLogOpen(trace_log_name, trace_log_limit);
    } else {
        SsMsgLogLink(trace_log);
    }
    return trace_log;
}

SsMsgLogT* SsMsgLogTraceLogGet() {
    if (trace_log != nullptr) SsMsgLogLink(trace_log);
    return trace_log;
}
