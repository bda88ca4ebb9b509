// mq0gram: the control-file parser mq_ctl_parse and the input stream of its
// scanner.  The whole load runs inside the parser: the action of its top
// rule calls the load routine.
#pragma once

#include <cstdio>

// The scanner's input: the open control file (standard input when none).
extern std::FILE* mq_ctl_in;

// Parses the control file on mq_ctl_in and performs the load.  Returns 0
// after the statement was accepted; a syntax error ends the process
// through the loader's fatal message.
int mq_ctl_parse(void);
