// mq0msg: loader messages (level prefixes, console and loader log, the
// fatal end of a run).
#include "loader/mq0msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "loader/mq0main.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"

const char* mq_message_prefix(int level) {
    static const char* const prefixes[] = {
        "",
        "TAVRO Marquill warning: ",
        "TAVRO Marquill error: ",
        "TAVRO Marquill fatal error: ",
    };
    ss_assert(level >= MQ_MSG_INFO && level <= MQ_MSG_FATAL);
    return prefixes[level];
}

namespace {

// The services' display of a fatal end is one process-wide function that
// takes no context, so the log it also writes to is kept here: the open
// loader log of the run that asked for it, none once that log is closed.
struct fatal_show_t {
    std::FILE*      log;
    SsDbgErrorFuncT before;     // the display that was installed before
    bool            installed;
};
fatal_show_t fatal_show = {nullptr, nullptr, false};

// The display of a fatal end that is not a loader message (a fatal system
// error such as a failed log write, an internal error): the console, as
// before, and the loader log, which would otherwise end at its last
// message and hide why the load stopped.
void show_in_log(const char* text) {
    std::FILE* log = fatal_show.log;
    if (log != nullptr) {
        std::size_t n = std::strlen(text);
        std::fputs(text, log);
        if (n == 0 || text[n - 1] != '\n') {
            std::fputc('\n', log);
        }
        std::fflush(log);
    }
    if (fatal_show.before != nullptr) {
        fatal_show.before(text);
    } else {
        std::fprintf(stdout, "%s\n", text);
        std::fflush(stdout);
    }
}

}  // namespace

void mq_log_showfatal(mq_load_t* ld) {
    if (!fatal_show.installed) {
        fatal_show.installed = true;
        fatal_show.before = SsDbgSetErrorFunc(show_in_log);
    }
    fatal_show.log = ld->log;
}

void mq_log_close(mq_load_t* ld) {
    if (ld->log != nullptr) {
        if (fatal_show.log == ld->log) {
            fatal_show.log = nullptr;
        }
        std::fclose(ld->log);
        ld->log = nullptr;
    }
}

void mq_message(mq_load_t* ld, int level, const char* fmt, ...) {
    const char* prefix = mq_message_prefix(level);

    // The text is formatted once and then printed as it stands, so that a
    // '%' in a file or table name is never taken for a conversion.
    char small[1024];
    char* text = small;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    if (n < 0) {
        small[0] = 0;
    } else if (static_cast<std::size_t>(n) >= sizeof(small)) {
        text = static_cast<char*>(SsMemAlloc(static_cast<std::size_t>(n) + 1));
        va_start(ap, fmt);
        std::vsnprintf(text, static_cast<std::size_t>(n) + 1, fmt, ap);
        va_end(ap);
    }

    SsPrintf("%s%s", prefix, text);
    if (ld->log != nullptr) {
        std::fputs(prefix, ld->log);
        std::fputs(text, ld->log);
        std::fflush(ld->log);
    }
    if (text != small) {
        SsMemFree(text);
    }
    if (level == MQ_MSG_FATAL) {
        mq_log_close(ld);
        mq_disconnect(ld);
        SsDbgTerminate();
    }
}
