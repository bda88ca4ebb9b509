// ssmsglog: message logs: size-limited text files opened for appending,
// each starting with a header (separator line, time, version and operating
// system) and rotated to a ".bak" file when they reach their limit.  The
// shared trace log "tavtrace.out" is one of them; the trace log of ssdebug
// is another.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "services/ssdebug.h"

// Length of the line buffer of a formatted write.
constexpr int SS_MSGLOG_LINELEN = 4000;
// Number of size-check calls between two real checks.
constexpr int SS_MSGLOG_CHECKINTERVAL = 100;

struct SsMsgLogT {
    std::FILE* fp;      // null while closed
    char* filename;     // own copy
    long limit;         // bytes, 0 = no limit
    int counter;        // size-check calls since the last check
    int nlink;          // reference count
    char* linebuf;      // SS_MSGLOG_LINELEN bytes, allocated on first formatted write
};

// Opens (appending) a log with a size limit in bytes (0 = none); null when
// the file cannot be opened.
SsMsgLogT* SsMsgLogOpen(const char* filename, long limit);
void SsMsgLogLink(SsMsgLogT* log);
// Drops a reference; at 0 writes "\n", closes and frees.  Null is allowed.
void SsMsgLogClose(SsMsgLogT* log);

void SsMsgLogPuts(SsMsgLogT* log, const char* text);
void SsMsgLogPutsChecked(SsMsgLogT* log, const char* text);  // nothing for null
// Formatted write, cut to SS_MSGLOG_LINELEN bytes; with stamp the line
// begins with "dd.mm hh:mm:ss ".
void SsMsgLogVPrintf(SsMsgLogT* log, int stamp, const char* fmt, va_list args);
void SsMsgLogVPrintfPlain(SsMsgLogT* log, const char* fmt, va_list args);
void SsMsgLogVPrintfTime(SsMsgLogT* log, const char* fmt, va_list args);
void SsMsgLogPrintf(SsMsgLogT* log, const char* fmt, ...) SS_PRINTF_FMT(2, 3);
void SsMsgLogPrintfTime(SsMsgLogT* log, const char* fmt, ...) SS_PRINTF_FMT(2, 3);
void SsMsgLogFlush(SsMsgLogT* log);

// The shared trace log "tavtrace.out" (limit 1000000 bytes): opened by the
// first call, referenced again by later calls.  Each call's reference is
// dropped with SsMsgLogClose.
SsMsgLogT* SsMsgLogTraceLog();
// The shared log with a new reference, or null when it is not open.
SsMsgLogT* SsMsgLogTraceLogGet();

// Lower layer.
int SsMsgLogFOpen(SsMsgLogT* log, const char* mode);
void SsMsgLogFClose(SsMsgLogT* log);
int SsMsgLogIsClosed(SsMsgLogT* log);
void SsMsgLogFFlush(SsMsgLogT* log);
long SsMsgLogFSize(SsMsgLogT* log);
// Removes backup, then renames name to backup; 1 when the rename worked.
int SsMsgLogRenameBak(const char* name, const char* backup);
// Rotates the log to its ".bak" name and opens a new file.
void SsMsgLogBackup(SsMsgLogT* log);
void SsMsgLogCheckSize(SsMsgLogT* log, int force);
// The backup name of name into buf (the extension of the last component
// replaced by ".bak", or ".bak" appended).
void SsMsgLogBakName(const char* name, char* buf, int size);
