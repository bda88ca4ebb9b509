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

struct mq_load_t;

// The loader log is the load record's log stream (none while it is not
// open).  The load routine opens it; the run's end or a fatal message
// closes it.

// The prefix of a level (0 to 3).
const char* mq_message_prefix(int level);

// Prints the level's prefix and the formatted text on the console and,
// when ld's loader log is open, writes both to it and flushes it.  Level 3
// then closes the log, disconnects ld's connection (rolling back an open
// batch and closing the database) and takes the fatal exit: exit
// callbacks, flush, status 3.
void mq_message(mq_load_t* ld, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Closes ld's loader log when it is open.
void mq_log_close(mq_load_t* ld);

// From now on, until mq_log_close, a fatal end shown outside the loader's
// messages (a fatal system error, an internal error) is written to ld's
// open loader log too, besides the console.
void mq_log_showfatal(mq_load_t* ld);
