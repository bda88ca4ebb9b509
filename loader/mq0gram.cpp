// mq0gram: control-file parser.  Not yet built: the loader reaches the
// parser only after a successful connect, which this build cannot make.
#include "loader/mq0gram.h"

#include "services/ssdebug.h"

std::FILE* mq_ctl_in = nullptr;

int mq_ctl_parse(void) {
    // Unreachable until the record interface can connect.
    ss_error;
}
