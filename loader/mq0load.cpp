// mq0load: the load routine.
#include "loader/mq0load.h"

#include "services/ssdebug.h"

void mq_load(int charset, const char* infile, const char* badfile, mq_tablespec_t* tablespec) {
    (void)charset;
    (void)infile;
    (void)badfile;
    (void)tablespec;
    ss_error;
}
