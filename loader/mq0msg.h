// mq0msg: the loader's message printer and its log stream.  Every loader
// message goes to the console and, once the load has opened it, to the
// loader log; a fatal message (level 3) ends the run with status 3.
#pragma once

#include <cstdio>

// Message levels; the printer puts the level's prefix before the text.
enum {
    MQ_MSG_INFO    = 0,  // no prefix
    MQ_MSG_WARNING = 1,  // "TAVRO Marquill warning: "
    MQ_MSG_ERROR   = 2,  // "TAVRO Marquill error: "     (the load goes on)
    MQ_MSG_FATAL   = 3   // "TAVRO Marquill fatal error: " (the run ends, status 3)
};

// The loader log, or nullptr while it is not open.  The load routine opens
// it; the run's end or a fatal message closes it.
extern std::FILE* mq_log;

// The prefix of a level (0 to 3).
const char* mq_message_prefix(int level);

// Prints the level's prefix and the formatted text on the console and,
// when the loader log is open, writes both to it and flushes it.  Level 3
// then closes the log, disconnects (rolling back an open batch and closing
// the database) and takes the fatal exit: exit callbacks, flush, status 3.
void mq_message(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Closes the loader log when it is open.
void mq_log_close(void);

// From now on a fatal end shown outside the loader's messages (a fatal
// system error, an internal error) is written to the loader log too, while
// it is open, besides the console.
void mq_log_showfatal(void);
